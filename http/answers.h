// Answers that need no page: a static file with its byte range, the 404
// page, and close_socket, the one way a connection is closed.
#ifndef HTTP_ANSWERS_H
#define HTTP_ANSWERS_H

#include "http/request.h"
#include "platform/platform.h"

// A client that takes none of an answer's bytes for this long, counted
// from the last it took, is cut off, so a client that stops reading
// cannot hold its thread.
// 30 s; start-up may shorten it (tests do, through VARNEL_SEND_STALL_MS).
extern int client_send_stall_ms;

// Sends the file req->send_filename with the range of the request: 200,
// 206, or 416 for a range the file cannot satisfy; then closes the
// connection. -1 with nothing sent and the connection open when the file
// cannot be opened.
int send_static_file(http_request* req, plat_socket client);

// Sends the 404 page and closes the connection. 0.
int send_not_found(plat_socket client);

// Shuts the socket down both ways and closes it; the result of the close.
int close_socket(plat_socket s);

#endif
