// The page runner: runs a server page for a request and closes the
// connection.
#ifndef PAGES_PAGE_RUNNER_H
#define PAGES_PAGE_RUNNER_H

#include "platform/platform.h"
#include "server/request.h"

// Runs the page req->send_filename (or nothing), then closes the
// connection. Always 0.
int run_page(http_request* req, plat_socket client);

#endif
