// The tray window's click state machine and exit path, driven by event
// sequences on a fake clock: no toolkit, no loop, no server.
#include "shell/tray_wnd.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell/resources.h"
#include "shell/varnel_tray_wnd.h"

namespace {

// The window with the loop's services faked: posted messages wait in a
// queue, timers fire when the fake clock passes them, and what the window
// shows or does is written to a log with the time.
class CFakeTrayWnd : public CVarnelTrayWnd {
 public:
  // The fake clock in milliseconds; run_until moves it forward, and note stamps every log entry
  // with it.
  int64_t now = 0;
  // Each entry is "<what> at <now>", and the tests compare the whole log, so the order and times
  // of entries both matter.
  std::vector<std::string> log;
  // One copy of the structure from each shell_notify_icon call, in call order, so a test can check
  // the flags, icon and tip of every call.
  std::vector<plat_notify_icon> records;

  // Queues the message instead of handling it. It runs only when pump drains the queue, so
  // anything a handler posts runs after that handler returns.
  int post_message(uint32_t message, uintptr_t w, intptr_t l) override {
    posted_.push_back({message, w, l});
    return 0;
  }
  // The first firing is due at now + ms. Setting an id that already exists replaces its entry,
  // which restarts its period.
  int set_timer(unsigned id, int ms) override {
    timers_[id] = {ms, now + ms};
    return 0;
  }
  void kill_timer(unsigned id) override { timers_.erase(id); }
  // Fixed at 500 ms; the case times in TrayClicks are chosen on either side of it.
  int double_click_time() override { return 500; }

  // The icon's notification as the notification area sends it at a time.
  void mouse(int64_t at, uint32_t mouse_message, uintptr_t icon_id = 100) {
    // Timers due before this event fire first, at their own times; after that the clock equals at.
    run_until(at);
    send_message(WM_TRAY_NOTIFY, icon_id, mouse_message);
    // Runs anything the notification's handling posted.
    pump();
  }
  // The loop: posted messages in order, then timers as the clock passes.
  void run_until(int64_t t) {
    // Messages that are already posted run before any timer fires.
    pump();
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // Chooses the earliest timer due by t. On a tie the strict < keeps the first one in map
        // order, which is the lowest id.
        if (it->second.due <= t &&
            (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      }
      if (next == timers_.end()) break;
      now = next->second.due;
      // Rearms the timer, so a timer that is not killed fires again every ms: one set at 0 for 500
      // fires at 500, then at 1000, and so on.
      next->second.due = now + next->second.ms;
      send_message(PLAT_WM_TIMER, next->first);
      pump();
    }
    // The clock ends at t even when no timer fired.
    now = t;
  }

 protected:
  plat_icon* load_icon() override { return fake_icon(); }
  void track_popup_menu(int menu_id) override {
    note("menu " + std::to_string(menu_id));
  }
  // Returns IDOK at once, so the dialog never waits for input.
  int run_about_dialog() override {
    note("dialog");
    return IDOK;
  }
  void stop_the_server() override { note("server stopped"); }
  int shell_notify_icon(int message, const plat_notify_icon* data) override {
    records.push_back(*data);
    note(message == PLAT_NIM_ADD      ? "icon added"
         : message == PLAT_NIM_DELETE ? "icon removed"
                                      : "icon changed");
    return 0;
  }

 private:
  struct fake_timer {
    int ms;
    int64_t due;
  };
  // The address of a function-local static gives the same non-null pointer on every call.
  static plat_icon* fake_icon() {
    static char one;
    return reinterpret_cast<plat_icon*>(&one);
  }
  void note(const std::string& what) {
    log.push_back(what + " at " + std::to_string(now));
  }
  // Drains the queue until it is empty, including messages posted while handling. PLAT_WM_NULL
  // entries are dropped without being handled.
  void pump() {
    while (!posted_.empty()) {
      plat_ui_message m = posted_.front();
      posted_.pop_front();
      if (m.message != PLAT_WM_NULL) handle_message(m);
    }
  }
  std::deque<plat_ui_message> posted_;
  std::map<unsigned, fake_timer> timers_;
};

enum : uint32_t {
  DOWN = PLAT_WM_LBUTTONDOWN,
  UP = PLAT_WM_LBUTTONUP,
  DOUBLE = PLAT_WM_LBUTTONDBLCLK,
  RDOWN = PLAT_WM_RBUTTONDOWN,
  RUP = PLAT_WM_RBUTTONUP,
  MOVE = PLAT_WM_MOUSEMOVE,
};

struct event {
  int64_t at;
  uint32_t mouse;
};

TEST(TrayClicks, EachSequenceGivesItsMenuOrDialog) {
  struct Case {
    const char* name;
    std::vector<event> events;
    std::vector<std::string> shown;
  };
  // A left click shows its menu 500 ms after its press. Presses at 0, 700, 1000 and 200 give menus
  // at 500, 1200, 1500 and 700.
  const Case cases[] = {
      {"single click: the left menu once the double-click time is over",
       {{0, DOWN}, {80, UP}},
       {"menu 129 at 500"}},
      {"double click: the dialog at the second release, no menu",
       {{0, DOWN}, {80, UP}, {160, DOUBLE}, {240, UP}},
       {"dialog at 240"}},
      {"double click as GTK reports it: the second press, then the double",
       {{0, DOWN}, {80, UP}, {160, DOWN}, {160, DOUBLE}, {240, UP}},
       {"dialog at 240"}},
      {"right click: the right menu at the release",
       {{0, RDOWN}, {100, RUP}},
       {"menu 130 at 100"}},
      {"two slow clicks: two left menus",
       {{0, DOWN}, {50, UP}, {700, DOWN}, {750, UP}},
       {"menu 129 at 500", "menu 129 at 1200"}},
      {"a press held past the double-click time still counts as a click",
       {{0, DOWN}, {900, UP}},
       {"menu 129 at 500"}},
      {"a right click inside the double-click time comes first",
       {{0, DOWN}, {50, UP}, {200, RUP}},
       {"menu 130 at 200", "menu 129 at 500"}},
      {"a click after a double click is a single click again",
       {{0, DOWN}, {50, UP}, {100, DOUBLE}, {150, UP}, {1000, DOWN},
        {1050, UP}},
       {"dialog at 150", "menu 129 at 1500"}},
      {"a third press after a double click starts a new click",
       {{0, DOWN}, {50, UP}, {100, DOUBLE}, {150, UP}, {200, DOWN},
        {250, UP}},
       {"dialog at 150", "menu 129 at 700"}},
      {"moves and right presses alone show nothing",
       {{0, MOVE}, {10, RDOWN}, {20, MOVE}},
       {}},
  };
  for (const Case& c : cases) {
    // A new window for each case, so no click state or timer carries over from the case before.
    CFakeTrayWnd wnd;
    for (const event& e : c.events) wnd.mouse(e.at, e.mouse);
    // 5000 is later than every case's last event plus 500, so every timer still pending gets to
    // fire.
    wnd.run_until(5000);
    EXPECT_EQ(c.shown, wnd.log) << c.name;
  }
}

TEST(TrayClicks, IgnoresNotificationsOfAnotherIcon) {
  CFakeTrayWnd wnd;
  // Icon id 7 is not the id 100 that create registers, so none of these notifications may show
  // anything.
  for (uint32_t m : {DOWN, UP, RUP}) wnd.mouse(0, m, 7);
  wnd.run_until(5000);
  EXPECT_TRUE(wnd.log.empty());
}

TEST(TrayWindow, AddsItsIconWithTheTipAndTheCallback) {
  CFakeTrayWnd wnd;
  // create must return 0 and make exactly one notify call, the add.
  ASSERT_EQ(0, wnd.create());
  ASSERT_EQ(1u, wnd.records.size());
  const plat_notify_icon& added = wnd.records[0];
  EXPECT_EQ(100u, added.id);
  EXPECT_EQ(PLAT_WM_APP + 100, added.callback_message);
  EXPECT_EQ(PLAT_NIF_MESSAGE | PLAT_NIF_ICON | PLAT_NIF_TIP, added.flags);
  EXPECT_STREQ("Varnel", added.tip);
  EXPECT_NE(nullptr, added.icon);
}

// A 200-character tip must come out as 127 characters. A modify with the same icon must leave out
// PLAT_NIF_ICON, and a modify with a new icon must include it.
TEST(TrayWindow, GivesTheIconOnlyWhenItChangesAndCutsTheTip) {
  CFakeTrayWnd wnd;
  char one, two;
  plat_icon* a = reinterpret_cast<plat_icon*>(&one);
  plat_icon* b = reinterpret_cast<plat_icon*>(&two);
  std::string long_tip(200, 't');
  wnd.notify_icon(PLAT_NIM_ADD, a, long_tip.c_str());
  wnd.notify_icon(PLAT_NIM_MODIFY, a, nullptr);
  wnd.notify_icon(PLAT_NIM_MODIFY, b, nullptr);
  ASSERT_EQ(3u, wnd.records.size());
  EXPECT_EQ(std::string(127, 't'), wnd.records[0].tip);
  EXPECT_EQ(PLAT_NIF_MESSAGE, wnd.records[1].flags);
  EXPECT_EQ(PLAT_NIF_MESSAGE | PLAT_NIF_ICON, wnd.records[2].flags);
  EXPECT_EQ(b, wnd.records[2].icon);
}

TEST(TrayWindow, ExitRemovesTheIconThenStopsTheServerOnce) {
  CFakeTrayWnd wnd;
  wnd.server_started = 1;
  wnd.create();
  // server_started is set so that exit reaches stop_the_server; clearing the log drops the "icon
  // added" entry from create.
  wnd.log.clear();
  // The menus' Exit item sends its command; the close is posted.
  wnd.post_message(PLAT_WM_COMMAND, ID_APP_EXIT, 0);
  // Handles the posted command and the close it posts, without moving the clock.
  wnd.run_until(0);
  EXPECT_EQ((std::vector<std::string>{"icon removed at 0",
                                      "server stopped at 0"}),
            wnd.log);
  EXPECT_TRUE(wnd.destroyed());
  // A second close finds the window gone and stops nothing again.
  wnd.send_message(PLAT_WM_CLOSE);
  EXPECT_EQ(2u, wnd.log.size());
}

TEST(TrayWindow, AboutCommandOpensTheDialog) {
  CFakeTrayWnd wnd;
  wnd.send_message(PLAT_WM_COMMAND, ID_APP_ABOUT);
  EXPECT_EQ(std::vector<std::string>{"dialog at 0"}, wnd.log);
}

}  // namespace
