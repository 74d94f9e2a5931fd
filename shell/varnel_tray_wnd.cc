// The program's tray window and version dialog on top of CTrayWnd. Exit
// goes through WM_CLOSE like the shutdown native's, so both take the one
// orderly path: icon removed, then the server stopped.
#include "shell/varnel_tray_wnd.h"

#include "server/server.h"
#include "shell/resources.h"

void CVarnelTrayWnd::handle_message(const plat_ui_message& m) {
  switch (m.message) {
    case PLAT_WM_COMMAND:
      if (m.wparam == ID_APP_EXIT) {
        on_exit_command();
        return;
      }
      if (m.wparam == ID_APP_ABOUT) {
        on_about_command();
        return;
      }
      break;
    case PLAT_WM_CREATE:
      add_tray_icon();
      return;
    case PLAT_WM_DESTROY:
      remove_tray_icon();
      return;
  }
  CTrayWnd::handle_message(m);
}

void CVarnelTrayWnd::add_tray_icon() {
  tray_icon = load_icon();
  // Without a notification area the program runs on without an icon.
  notify_icon(PLAT_NIM_ADD, tray_icon, "Varnel");
}

void CVarnelTrayWnd::remove_tray_icon() {
  notify_icon(PLAT_NIM_DELETE, nullptr, nullptr);
  if (server_started == 1) {
    stop_the_server();
    server_started = 0;
  }
}

void CVarnelTrayWnd::on_tray_left_click() { show_popup(IDR_MENU_LEFT); }

void CVarnelTrayWnd::on_tray_right_click() { show_popup(IDR_MENU_RIGHT); }

void CVarnelTrayWnd::on_tray_double_click() {
  send_message(PLAT_WM_COMMAND, ID_APP_ABOUT);
}

void CVarnelTrayWnd::on_exit_command() { post_message(PLAT_WM_CLOSE); }

void CVarnelTrayWnd::on_about_command() { run_about_dialog(); }

// The menu opens at the pointer; its command comes back as WM_COMMAND.
void CVarnelTrayWnd::show_popup(int menu_id) {
  track_popup_menu(menu_id);
  post_message(PLAT_WM_NULL);
}

plat_icon* CVarnelTrayWnd::load_icon() { return load_tray_icon(); }

void CVarnelTrayWnd::track_popup_menu(int menu_id) {
#ifdef _WIN32
  // The program's compiled menus; the ones built here where it has none
  // (the test programs).
  if (plat_ui_popup_menu_resource(menu_id) == 0) return;
#endif
  const menu_resource* menu = find_menu_resource(menu_id);
  if (menu) plat_ui_popup_menu(menu->items, menu->count);
}

int CVarnelTrayWnd::run_about_dialog() {
  CAboutDlg about(tray_icon);
  return about.do_modal();
}

void CVarnelTrayWnd::stop_the_server() { stop_server(); }

int CAboutDlg::do_modal() {
#ifdef _WIN32
  int rc = plat_ui_modal_dialog_resource(IDD_ABOUTBOX);
  if (rc != -1) return rc;
#endif
  plat_dialog_template t = about_dialog_template(icon_);
  return plat_ui_modal_dialog(&t);
}
