// The plain entry point: starts the server thread and waits for SIGINT or
// SIGTERM, then stops the server in order and exits 0.
#include "platform/platform.h"
#include "server/server.h"

int main() {
  plat_guard_std_descriptors();
  plat_init_signals();
  if (start_server() != 0) return 1;
  plat_wait_stop_signal();
  stop_server();
  return 0;
}
