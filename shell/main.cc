// The program's entry point: the application object's start-up, its loop
// and its exit. The program takes no arguments.
#include "platform/platform.h"
#include "shell/app.h"

int main() {
  plat_guard_std_descriptors();
  // Before any thread, so every thread holds the stop signals.
  plat_init_signals();
  CVarnelApp app;
  if (app.init_instance()) app.run();
  return app.exit_instance();
}
