// The hidden window behind the tray icon: a small window base with its
// message map and services, and CTrayWnd, whose click state machine turns
// the icon's raw mouse notifications into single, right and double clicks.
// What the clicks mean is left to a derived class.
#ifndef SHELL_TRAY_WND_H
#define SHELL_TRAY_WND_H

#include <stdint.h>

#include "platform/ui.h"

// The icon's callback message, its id and the click timer.
const uint32_t WM_TRAY_NOTIFY = PLAT_WM_APP + 100;
const unsigned TRAY_ICON_ID = 100;
const unsigned CLICK_TIMER_ID = 4;

// A window with no face: messages reach handle_message, from the loop, from
// itself (posted or sent) and from the icon.
class CShellWnd {
 public:
  virtual ~CShellWnd() = default;
  // The message map. Unhandled: WM_CLOSE destroys the window.
  virtual void handle_message(const plat_ui_message& m);
  // Sends WM_CREATE. Its result: 0, or -1 when creation failed.
  int create();
  // Sends WM_DESTROY once; the destroyed main window ends the loop.
  void destroy_window();
  bool destroyed() const { return destroyed_; }

  void send_message(uint32_t message, uintptr_t w = 0, intptr_t l = 0) {
    handle_message({message, w, l});
  }
  // The services of the UI thread's loop; tests give fakes.
  virtual int post_message(uint32_t message, uintptr_t w = 0, intptr_t l = 0);
  virtual int set_timer(unsigned id, int ms);
  virtual void kill_timer(unsigned id);
  virtual int double_click_time();

 protected:
  int create_result_ = 0;

 private:
  bool destroyed_ = false;
};

class CTrayWnd : public CShellWnd {
 public:
  void handle_message(const plat_ui_message& m) override;

  // The icon's notification: wParam the icon's id, lParam the mouse
  // message. Result 0.
  intptr_t on_tray_message(uintptr_t w, intptr_t l);
  void on_click_timer(unsigned id);
  // Gives the record to the notification area; the icon only when it
  // differs from the one given last, the tip cut to 127 bytes.
  int notify_icon(int message, plat_icon* icon, const char* tip);

 protected:
  virtual void on_tray_left_click() {}
  virtual void on_tray_right_click() {}
  virtual void on_tray_double_click() {}
  virtual int shell_notify_icon(int message, const plat_notify_icon* data);

  plat_icon* current_icon = nullptr;
  // 1 from a double click on the icon until the next left press.
  int32_t double_click_seen = 0;
};

#endif
