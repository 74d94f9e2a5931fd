// The program's tray window: adds the icon when created, removes it and
// stops the server when destroyed, and answers the three clicks with the
// left menu, the right menu and the version dialog.
#ifndef SHELL_VARNEL_TRAY_WND_H
#define SHELL_VARNEL_TRAY_WND_H

#include "shell/tray_wnd.h"

class CVarnelTrayWnd : public CTrayWnd {
 public:
  void handle_message(const plat_ui_message& m) override;

  plat_icon* tray_icon = nullptr;
  // 1 once the server thread runs; the window then stops it.
  uint8_t server_started = 0;

 protected:
  void on_tray_left_click() override;
  void on_tray_right_click() override;
  void on_tray_double_click() override;

  void add_tray_icon();     // WM_CREATE
  void remove_tray_icon();  // WM_DESTROY
  void on_exit_command();
  void on_about_command();
  void show_popup(int menu_id);

  // What the toolkit and the server do; tests give fakes.
  virtual plat_icon* load_icon();
  virtual void track_popup_menu(int menu_id);
  virtual int run_about_dialog();
  virtual void stop_the_server();
};

// The version dialog: modal, closed by OK.
class CAboutDlg {
 public:
  explicit CAboutDlg(plat_icon* icon) : icon_(icon) {}
  int do_modal();

 private:
  plat_icon* icon_;
};

#endif
