// The UI thread's message loop: a queue that any thread posts to, with
// timers. Without a desktop it is the whole loop and the icon, menus and
// dialog show nothing; with one, ui_gtk.cc runs the toolkit around it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/ui_internal.h"

namespace {

std::mutex queue_lock;
std::deque<plat_ui_message> queue;
std::once_flag pipe_once;
int wake_pipe[2] = {-1, -1};
bool desktop = false;
std::atomic<bool> quitting{false};
plat_ui_handler current_handler = nullptr;
void* current_window = nullptr;

struct queue_timer {
  unsigned id;
  int ms;
  int64_t due_ms;
};
std::vector<queue_timer> timers;  // the UI thread's alone

const int DEFAULT_DOUBLE_CLICK_MS = 500;

void make_pipe() {
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
  }
}

void drain_pipe() {
  char bytes[64];
  while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

// Runs the timers that are due; each runs again ms after it ran.
void run_due_timers() {
  int64_t now = plat_monotonic_ms();
  std::vector<unsigned> due;
  for (const queue_timer& t : timers) {
    if (t.due_ms <= now) due.push_back(t.id);
  }
  for (unsigned id : due) {
    // A handler may have killed or restarted it meanwhile.
    auto it = std::find_if(timers.begin(), timers.end(),
                           [id](const queue_timer& t) { return t.id == id; });
    if (it == timers.end() || it->due_ms > now) continue;
    it->due_ms = now + it->ms;
    ui_deliver({PLAT_WM_TIMER, id, 0});
    if (quitting.load()) return;
  }
}

int poll_timeout_ms() {
  if (timers.empty()) return -1;
  int64_t next = timers[0].due_ms;
  for (const queue_timer& t : timers) next = std::min(next, t.due_ms);
  int64_t left = next - plat_monotonic_ms();
  return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

void run_queue() {
  while (!quitting.load()) {
    pollfd p = {wake_pipe[0], POLLIN, 0};
    int rc = poll(&p, 1, poll_timeout_ms());
    if (rc < 0 && errno != EINTR) break;
    if (!ui_deliver_posted()) break;
    run_due_timers();
  }
}

}  // namespace

int ui_wake_fd() { return wake_pipe[0]; }

void ui_deliver(const plat_ui_message& m) {
  if (m.message == PLAT_WM_NULL || !current_handler) return;
  current_handler(current_window, m);
}

// One message at a time off the queue: a modal dialog's own loop, run by
// a delivered message, goes on with the queue in its order.
bool ui_deliver_posted() {
  drain_pipe();
  while (!quitting.load()) {
    plat_ui_message m;
    {
      std::lock_guard<std::mutex> hold(queue_lock);
      if (queue.empty()) return true;
      m = queue.front();
      queue.pop_front();
    }
    ui_deliver(m);
  }
  return false;
}

int plat_ui_init() {
  std::call_once(pipe_once, make_pipe);
  desktop = ui_gtk_init();
  return desktop ? 1 : 0;
}

void plat_ui_run(plat_ui_handler handler, void* window) {
  std::call_once(pipe_once, make_pipe);
  if (wake_pipe[0] < 0) return;
  current_handler = handler;
  current_window = window;
  quitting.store(false);
  if (desktop) {
    ui_gtk_run();
  } else {
    run_queue();
  }
  current_handler = nullptr;
  current_window = nullptr;
}

void plat_ui_quit() {
  quitting.store(true);
  if (desktop) ui_gtk_quit();
}

int plat_ui_post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::call_once(pipe_once, make_pipe);
  if (wake_pipe[1] < 0) return -1;
  {
    std::lock_guard<std::mutex> hold(queue_lock);
    queue.push_back({message, wparam, lparam});
  }
  // A full pipe already holds a wake-up; the loop takes the whole queue.
  char byte = 1;
  ssize_t ignored = write(wake_pipe[1], &byte, 1);
  (void)ignored;
  return 0;
}

int plat_ui_set_timer(unsigned id, int ms) {
  if (ms < 1) ms = 1;
  if (desktop) return ui_gtk_set_timer(id, ms);
  plat_ui_kill_timer(id);
  timers.push_back({id, ms, plat_monotonic_ms() + ms});
  return 0;
}

void plat_ui_kill_timer(unsigned id) {
  if (desktop) {
    ui_gtk_kill_timer(id);
    return;
  }
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [id](const queue_timer& t) { return t.id == id; }),
               timers.end());
}

int plat_ui_double_click_ms() {
  return desktop ? ui_gtk_double_click_ms() : DEFAULT_DOUBLE_CLICK_MS;
}

plat_icon* plat_icon_load(const plat_icon_image* images, int count) {
  return desktop ? ui_gtk_icon_load(images, count) : nullptr;
}

int plat_tray_notify(int message, const plat_notify_icon* data) {
  return desktop ? ui_gtk_tray_notify(message, data) : -1;
}

int plat_ui_popup_menu(const plat_menu_item* items, int count) {
  return desktop ? ui_gtk_popup_menu(items, count) : -1;
}

int plat_ui_modal_dialog(const plat_dialog_template* t) {
  return desktop ? ui_gtk_modal_dialog(t) : -1;
}
