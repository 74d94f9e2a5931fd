// Serving one connection: parse, resolve, then a static file, a page, the
// skin menu or the 404 page. Every connection is closed exactly once.
#ifndef SERVER_DISPATCH_H
#define SERVER_DISPATCH_H

#include "platform/platform.h"
#include "server/request.h"

// Serves and closes the connection.
void handle_request(plat_socket client);

// Sends the 404 page and closes the connection. 0.
int send_not_found(plat_socket client);

// Sends the file req->send_filename with the range of the request: 200,
// 206, or 416 for a range the file cannot satisfy; then closes the
// connection. -1 with nothing sent and the connection open when the file
// cannot be opened.
int send_static_file(http_request* req, plat_socket client);

// Shuts the socket down both ways and closes it; the result of the close.
int close_socket(plat_socket s);

#endif
