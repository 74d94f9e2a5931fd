// The window base and the tray icon's click state machine. The icon's
// events are posted to the window as button messages of its own, so each
// of the three clicks runs from the loop, never inside the toolkit's call.
#include "shell/tray_wnd.h"

#include <string.h>

void CShellWnd::handle_message(const plat_ui_message& m) {
  if (m.message == PLAT_WM_CLOSE) destroy_window();
}

int CShellWnd::create() {
  create_result_ = 0;
  send_message(PLAT_WM_CREATE);
  return create_result_;
}

void CShellWnd::destroy_window() {
  if (destroyed_) return;
  destroyed_ = true;
  send_message(PLAT_WM_DESTROY);
  plat_ui_quit();
}

int CShellWnd::post_message(uint32_t message, uintptr_t w, intptr_t l) {
  return plat_ui_post(message, w, l);
}

int CShellWnd::set_timer(unsigned id, int ms) {
  return plat_ui_set_timer(id, ms);
}

void CShellWnd::kill_timer(unsigned id) { plat_ui_kill_timer(id); }

int CShellWnd::double_click_time() { return plat_ui_double_click_ms(); }

void CTrayWnd::handle_message(const plat_ui_message& m) {
  switch (m.message) {
    case WM_TRAY_NOTIFY:
      on_tray_message(m.wparam, m.lparam);
      return;
    case PLAT_WM_TIMER:
      on_click_timer(static_cast<unsigned>(m.wparam));
      return;
    case PLAT_WM_LBUTTONUP:
      on_tray_left_click();
      return;
    case PLAT_WM_RBUTTONUP:
      on_tray_right_click();
      return;
    case PLAT_WM_LBUTTONDBLCLK:
      on_tray_double_click();
      return;
  }
  CShellWnd::handle_message(m);
}

// A press starts the double-click time; when it runs out unbroken, the
// click was a single one. A double click kills the timer, and its release
// is the double-click event.
intptr_t CTrayWnd::on_tray_message(uintptr_t w, intptr_t l) {
  if (w != TRAY_ICON_ID) return 0;
  switch (static_cast<uint32_t>(l)) {
    case PLAT_WM_LBUTTONDOWN:
      double_click_seen = 0;
      set_timer(CLICK_TIMER_ID, double_click_time());
      break;
    case PLAT_WM_LBUTTONUP:
      if (double_click_seen == 1) post_message(PLAT_WM_LBUTTONDBLCLK);
      break;
    case PLAT_WM_LBUTTONDBLCLK:
      double_click_seen = 1;
      kill_timer(CLICK_TIMER_ID);
      break;
    case PLAT_WM_RBUTTONUP:
      post_message(PLAT_WM_RBUTTONUP);
      break;
  }
  return 0;
}

void CTrayWnd::on_click_timer(unsigned id) {
  if (id != CLICK_TIMER_ID) return;
  kill_timer(CLICK_TIMER_ID);
  post_message(PLAT_WM_LBUTTONUP);
}

int CTrayWnd::notify_icon(int message, plat_icon* icon, const char* tip) {
  plat_notify_icon data = {};
  data.id = TRAY_ICON_ID;
  data.callback_message = WM_TRAY_NOTIFY;
  data.flags = PLAT_NIF_MESSAGE;
  if (icon && icon != current_icon) {
    data.icon = icon;
    data.flags |= PLAT_NIF_ICON;
    current_icon = icon;
  }
  if (tip) {
    data.flags |= PLAT_NIF_TIP;
    strncpy(data.tip, tip, sizeof data.tip - 1);
  }
  return shell_notify_icon(message, &data);
}

int CTrayWnd::shell_notify_icon(int message, const plat_notify_icon* data) {
  return plat_tray_notify(message, data);
}
