// The proxy path. Until the HTTP client is built it declines every target,
// which the dispatch answers with the 404 page.
#include "net/proxy.h"

int proxy_request(http_request*, plat_socket) { return -1; }
