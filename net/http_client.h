// HTTP client: one HTTP/1.0 request on one connection, the answer's body as
// a text. No keep-alive, no redirects, no transfer codings, no TLS.
#ifndef NET_HTTP_CLIENT_H
#define NET_HTTP_CLIENT_H

#include <stdint.h>

#include "platform/platform.h"
#include "text/text.h"

// Sent in every request this server makes.
extern const char HTTP_USER_AGENT[];  // "Halvarde/VarnelV1.00"

// Whether this server has a thread free to answer a connection made to it
// now: set once at start-up by the server, which counts its free accept
// threads. Without one (as in tools and tests), any peer may be waited on.
typedef bool (*self_answer_check)();
void set_self_answer_check(self_answer_check check);

// A connection to port of the host name (IPv4, its first address): the
// socket, or -1 when the name does not resolve, the connection fails or
// does not complete in time, or the server stops meanwhile. A connection
// whose peer is this server (server_port on a loopback address or on the
// connection's own local address) fails as well when the self-answer
// check, asked as the connection starts, finds no thread free to answer
// it: waiting would hold this thread on a request that none may serve.
plat_socket sock_connect(const char* host, int32_t port);

// The body of a 2xx answer to a GET of url, NUL bytes kept; the empty text
// for every failure, for a URL holding a CR, LF, NUL or blank, and for an
// answer larger than a text can hold. A stop of the server ends the
// download with what has arrived.
CText http_get(const CText& url);

// The body of a 2xx answer to a request with the method and, unless the
// method is exactly "GET", the body; each received block counts up to its
// first NUL. The empty text for every failure, a stop of the server, and a
// method or URL holding a CR, LF, NUL or blank (nothing is sent then).
CText restful_request(const CText& method, const CText& url, const CText& body);

#endif
