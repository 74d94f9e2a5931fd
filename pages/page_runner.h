// The page runner: runs a server page for a request, with the request
// turned into script variables, and closes the connection.
#ifndef PAGES_PAGE_RUNNER_H
#define PAGES_PAGE_RUNNER_H

#include "platform/platform.h"
#include "http/request.h"
#include "text/text.h"

// Runs req->send_filename when the target names a ".jss" page (nothing for
// other kinds), then closes the connection. Always 0.
int run_page(http_request* req, plat_socket client);

// Runs one server page; sends nothing itself but a script-error report.
void run_jss(const http_request* req, plat_socket client, const char* path,
             const char* query);

// Runs the first 1000 bytes of the page at path once as code, with no
// client: the start-up page. Its relative paths resolve against the
// program folder; a script error ends only this run.
void run_startup_page(const char* path);

// The request body is read until this long after it was first awaited, and
// at most this much of it is kept.
const int BODY_DEADLINE_MS = 10000;
const int BODY_MAX_BYTES = 16 << 20;

#endif
