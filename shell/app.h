// The application object: one instance per user, the server thread, the
// browser at the root page once the server listens, the hidden tray window
// with its loop, and the exit order.
#ifndef SHELL_APP_H
#define SHELL_APP_H

#include <thread>

#include "platform/platform.h"
#include "shell/varnel_tray_wnd.h"

class CVarnelApp {
 public:
  // The start-up steps; false when another instance runs (or the lock
  // cannot be made): the process then ends at once, saying so on the
  // standard error stream with the lock's path.
  bool init_instance();
  // The message loop, until the main window is destroyed.
  void run();
  // Releases the instance lock; the process's exit code: 0, or the
  // server's when its stop could not save every database.
  int exit_instance();

 private:
  plat_instance instance_mutex;
  bool mutex_held = false;
  CVarnelTrayWnd* main_wnd = nullptr;
  std::thread browser;
};

#endif
