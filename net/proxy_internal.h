// Pieces of the proxy path shared with its tests: the target split, the
// upstream request, the header reading with its rewriting, the link
// rewriting of HTML lines and base64.
#ifndef NET_PROXY_INTERNAL_H
#define NET_PROXY_INTERNAL_H

#include <stdint.h>

#include <vector>

#include "http/request.h"
#include "net/upstream_internal.h"
#include "platform/platform.h"
#include "text/text.h"

// A proxy target "/-.-http://" [user_info "@"] host [":" port] path.
struct proxy_target {
  CText user_info;  // sent as it stands, base64 only
  CText host;
  int32_t port;
  CText path;  // "/" when the target names none
};

// 0, or -1 when the target begins with neither "/-.-http://" nor "http://".
int split_proxy_target(const char* raw_target, proxy_target* out);

// Splits req->raw_target, connects to its server and sends the request for
// it: the socket, or -1 (no proxy target, a method other than GET and HEAD,
// no connection). *target receives the split.
plat_socket proxy_connect(const http_request* req, proxy_target* target);

// Reads the upstream header into *header, each line rewritten for the
// client and ended by CR LF; *html is set for a "text/html" answer. The
// number of lines (at least 1), or -1 (closed or failed first, a status
// other than 200, 206, 301 and 302, a header too long to buffer).
int proxy_read_header(CUpstreamReader* upstream, const proxy_target& target,
                      CText* header, bool* html);

// What a Location value becomes for the client: a link back through the
// proxy, made absolute with the upstream's host and port when relative.
CText proxied_location(const char* value, const proxy_target& target);

// Rewrites the absolute "http://" links of HTML lines so they come back
// through the proxy. Keeps its scratch lists between lines.
class CLinkRewriter {
 public:
  // Appends the n bytes of one line to *out with "/-.-" inserted after the
  // quote of each link that a " href", " src" or " action=" calls for. The
  // passes see the line up to its first NUL; the bytes after it go as they
  // are.
  void append(CText* out, const char* line, int n);

 private:
  std::vector<int> double_links_, single_links_;  // offsets of the quotes
  std::vector<char> double_used_, single_used_;
  std::vector<int> triggers_[3];
  std::vector<int> inserts_;
};

CText rewrite_links(const CText& line);

// RFC 4648 base64: standard alphabet, "=" padding, no line breaks.
CText base64_encode(const char* p, int n);

#endif
