// The page runner. Until the script engine is built, every page target is
// closed without an answer, as other script kinds are.
#include "pages/page_runner.h"

#include "server/dispatch.h"

int run_page(http_request*, plat_socket client) {
  close_socket(client);
  return 0;
}
