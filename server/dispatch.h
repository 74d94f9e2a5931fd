// Serving one connection: parse, resolve, then a static file, a page, the
// skin menu or the 404 page. Every connection is closed exactly once.
#ifndef SERVER_DISPATCH_H
#define SERVER_DISPATCH_H

#include "platform/platform.h"

// Serves and closes the connection.
void handle_request(plat_socket client);

#endif
