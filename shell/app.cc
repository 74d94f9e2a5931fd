// The application object's start-up and exit. SIGINT, SIGTERM, SIGHUP, the
// menus' Exit and the shutdown native all post WM_CLOSE to the main
// window, so every exit takes the same path.
#include "shell/app.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "http/config.h"
#include "pages/natives_system.h"
#include "platform/ui.h"
#include "server/server.h"

namespace {

const char INSTANCE_NAME[] = "abcdefg";
const int BROWSER_WAIT_MS = 10000;
const int BROWSER_POLL_MS = 50;

void post_close() { plat_ui_post(PLAT_WM_CLOSE, 0, 0); }

void deliver(void* window, const plat_ui_message& m) {
  static_cast<CShellWnd*>(window)->handle_message(m);
}

// Opens the root page once the server listens, at the port it listens
// on; a server that never listens opens nothing.
void open_browser_when_listening() {
  for (int waited = 0; waited < BROWSER_WAIT_MS && server_running.load();
       waited += BROWSER_POLL_MS) {
    int port = plat_own_listening_port();
    if (port > 0) {
      char url[64];
      snprintf(url, sizeof url, "http://127.0.0.1:%d/", port);
      plat_open_browser(url);
      return;
    }
    plat_sleep_ms(BROWSER_POLL_MS);
  }
}

}  // namespace

bool CVarnelApp::init_instance() {
  int held = plat_instance_lock(INSTANCE_NAME, &instance_mutex);
  if (held != PLAT_INSTANCE_OWNED) {
    // Whoever started this one learns why nothing serves, and where the
    // lock is that keeps it from serving.
    if (held == PLAT_INSTANCE_TAKEN)
      fprintf(stderr, "Not serving: another instance holds the lock %s\n",
              instance_mutex.path);
    else
      fprintf(stderr, "Not serving: the lock %s cannot be made: %s\n",
              instance_mutex.path, strerror(errno));
    return false;
  }
  mutex_held = true;
  plat_ui_init();
  main_wnd = new CVarnelTrayWnd;
  set_close_request_hook(post_close);
  // The stop signals take the menu's path; the waiting thread needs no
  // end of its own, it goes with the process.
  std::thread([] {
    plat_wait_stop_signal();
    post_close();
  }).detach();
  if (start_server() == 0) main_wnd->server_started = 1;
  browser = std::thread(open_browser_when_listening);
  main_wnd->create();
  return true;
}

void CVarnelApp::run() {
  if (!main_wnd->destroyed()) plat_ui_run(deliver, main_wnd);
  // The loop ended without the window going (it could not run): stop in
  // order all the same.
  main_wnd->destroy_window();
}

int CVarnelApp::exit_instance() {
  if (browser.joinable()) browser.join();
  delete main_wnd;
  main_wnd = nullptr;
  if (mutex_held) {
    plat_instance_unlock(&instance_mutex);
    mutex_held = false;
  }
  // The server stopped with the window: a stop that lost a database says
  // so in the code, on every platform, since main returns it.
  return server_exit_code();
}
