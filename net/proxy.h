// The proxy path: a target "/-.-" followed by an absolute http URL is
// fetched from that server and relayed to the client.
#ifndef NET_PROXY_H
#define NET_PROXY_H

#include "platform/platform.h"
#include "http/request.h"

// 0 when an answer was relayed; -1 when the proxy declined or failed
// before sending anything. Never closes the client connection.
int proxy_request(http_request* req, plat_socket client);

#endif
