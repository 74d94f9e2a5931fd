// The proxy path: a "/-.-http://..." target is fetched with a fresh
// HTTP/1.0 request, its header rewritten so redirects come back through
// this server, and the answer relayed; HTML line by line with its links
// rewritten, anything else byte for byte. The client connection is the
// dispatcher's to close.
#include "net/proxy.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "http/answers.h"
#include "http/config.h"
#include "net/http_client.h"
#include "net/proxy_internal.h"

namespace {

// Bytes kept of one upstream header line; the rest of it is dropped.
const int PROXY_HEADER_LINE_MAX = 8192;
// A header that grows past this is refused: the client then gets the 404
// page rather than a header this server would have to hold without end.
const int PROXY_HEADER_MAX = 65536;
// Longest piece of an HTML line rewritten at once; a longer line goes on
// in further pieces, its line end only after the last.
const int HTML_LINE_MAX = 1 << 20;
// HTML output collects up to this many bytes, and goes out early whenever
// the upstream has nothing more ready.
const int HTML_FLUSH_BYTES = 32768;
// Blocks of the byte-for-byte relay: large, so a big file costs few calls.
const int RELAY_BLOCK = 65536;

const char TARGET_PREFIX[] = "/-.-http://";
const char SCHEME[] = "http://";
const char PROXY_MARK[] = "/-.-";

bool has_prefix(const CText& line, const char* prefix) {
  return plat_strnicmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

// RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(const char* v) {
  if (!isalpha(static_cast<unsigned char>(v[0]))) return false;
  for (const char* p = v + 1; *p; p++) {
    if (*p == ':') return true;
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-' &&
        *p != '.')
      return false;
  }
  return false;
}

void append_text(CText* out, const char* p, int n) { text_append(out, p, n); }

bool send_all_to_client(plat_socket client, CText* out) {
  // A failed or short send ends the relay; the client sees what arrived.
  bool ok = out->len == 0 || plat_send(client, out->buf, out->len) == out->len;
  out->clear();
  return ok;
}

void relay_bytes(CUpstreamReader* upstream, const CText& header,
                 plat_socket client) {
  if (plat_send(client, header.buf, header.len) != header.len) return;
  char block[RELAY_BLOCK];
  for (;;) {
    int n = upstream->read_block(block, RELAY_BLOCK);
    if (n <= 0) return;
    if (plat_send(client, block, n) != n) return;
  }
}

void relay_html(CUpstreamReader* upstream, const CText& header,
                plat_socket client) {
  CText out;
  // The header's lines but Content-Length, since rewriting changes the
  // body's length.
  const char* p = header.buf;
  const char* end = header.buf + header.len;
  while (p < end) {
    const char* eol = find_bytes(p, static_cast<int>(end - p), "\r\n", 2);
    const char* next = eol ? eol + 2 : end;
    if (plat_strnicmp(p, "Content-Length: ", 16) != 0)
      append_text(&out, p, static_cast<int>(next - p));
    p = next;
  }
  CLinkRewriter rewriter;
  CText line;
  bool ended = true;
  for (;;) {
    if (upstream->buffered() == 0 && !send_all_to_client(client, &out)) return;
    if (upstream->receive_line(&line, HTML_LINE_MAX, false, &ended) < 0) break;
    rewriter.append(&out, line.buf, line.len);
    if (ended) append_text(&out, "\r\n", 2);
    if (out.len >= HTML_FLUSH_BYTES && !send_all_to_client(client, &out))
      return;
  }
  send_all_to_client(client, &out);
}

}  // namespace

int split_proxy_target(const char* raw_target, proxy_target* out) {
  const char* rest;
  if (strncmp(raw_target, TARGET_PREFIX, 11) == 0) {
    rest = raw_target + 11;
  } else if (strncmp(raw_target, SCHEME, 7) == 0) {
    rest = raw_target + 7;
  } else {
    return -1;
  }
  const char* slash = strchr(rest, '/');
  const char* authority_end = slash ? slash : rest + strlen(rest);
  out->path = slash ? slash : "/";
  const char* host = rest;
  const char* at = static_cast<const char*>(
      memchr(rest, '@', static_cast<size_t>(authority_end - rest)));
  out->user_info.clear();
  if (at) {
    out->user_info.append_bytes(rest, static_cast<int>(at - rest));
    host = at + 1;
  }
  const char* colon = static_cast<const char*>(
      memchr(host, ':', static_cast<size_t>(authority_end - host)));
  out->host.clear();
  out->host.append_bytes(host, static_cast<int>((colon ? colon : authority_end) - host));
  out->port = 80;
  if (colon) {
    CText port;
    port.append_bytes(colon + 1, static_cast<int>(authority_end - colon - 1));
    out->port = plat_atoi(port.c_str());
  }
  return 0;
}

plat_socket proxy_connect(const http_request* req, proxy_target* target) {
  if (split_proxy_target(req->raw_target, target) < 0) return PLAT_NO_SOCKET;
  // Other methods would need their body forwarded; a request line without
  // its method would be malformed. Neither goes upstream.
  const char* word = req->method == METHOD_GET    ? "GET"
                     : req->method == METHOD_HEAD ? "HEAD"
                                                  : nullptr;
  if (!word) return PLAT_NO_SOCKET;

  CText request;
  format(&request, "%s %s HTTP/1.0\r\nHost: %s\r\nUser-agent: %s;%s\r\n",
         word, target->path.c_str(), target->host.c_str(), HTTP_USER_AGENT,
         req->user_agent[0] ? req->user_agent : "Varnel ");
  request += "Accept: */*\r\nConnection: close\r\n";
  // A range from byte 0 asks for the whole file: not forwarded.
  if (req->range_start != 0) {
    append_format(&request, "Range: bytes=%u-",
                  static_cast<uint32_t>(req->range_start));
    if (req->range_end != 0)
      append_format(&request, "%u", static_cast<uint32_t>(req->range_end));
    request += "\r\n";
  }
  if (target->user_info.len > 0) {
    request += "Authorization: Basic ";
    request += base64_encode(target->user_info.buf, target->user_info.len).c_str();
    request += "\r\n";
  }
  request += "\r\n";

  plat_socket s = sock_connect(target->host.c_str(), target->port);
  if (s == PLAT_NO_SOCKET) return PLAT_NO_SOCKET;
  // A failed send shows as a failed header read.
  upstream_send_all(s, request.buf, request.len, upstream_silence_ms());
  return s;
}

CText proxied_location(const char* value, const proxy_target& target) {
  CText out(PROXY_MARK);
  if (value[0] == '\0' || has_scheme(value)) {
    out += value;
    return out;
  }
  if (value[0] == '/' && value[1] == '/') {
    out += "http:";
    out += value;
    return out;
  }
  // The user information stays out of links the browser will show.
  append_format(&out, "http://%s:%d", target.host.c_str(), target.port);
  if (value[0] != '/') {
    // Relative to the path that was fetched: a query replaces its query,
    // anything else its last segment.
    const char* path = target.path.c_str();
    const char* query = strpbrk(path, "?#");
    const char* path_end = query ? query : path + strlen(path);
    const char* keep_end = path_end;
    if (value[0] != '?') {
      keep_end = path;
      for (const char* p = path; p < path_end; p++) {
        if (*p == '/') keep_end = p + 1;
      }
    }
    out.append_bytes(path, static_cast<int>(keep_end - path));
  }
  out += value;
  return out;
}

int proxy_read_header(CUpstreamReader* upstream, const proxy_target& target,
                      CText* header, bool* html) {
  header->clear();
  CText line;
  bool ended;
  int count = 0;
  for (;;) {
    if (upstream->receive_line(&line, PROXY_HEADER_LINE_MAX, true, &ended) < 0)
      return -1;
    int read_len = line.len;
    if (count == 0 && line.len > 0) {
      const char* blank = strchr(line.c_str(), ' ');
      if (!blank) return -1;
      int32_t status = plat_atoi(blank + 1);
      if (status != 200 && status != 206 && status != 301 && status != 302)
        return -1;
    }
    if (has_prefix(line, "Content-type: text/html")) {
      *html = true;
    } else if (has_prefix(line, "Content-Length: ")) {
      // kept as it is
    } else if (has_prefix(line, "Location: ")) {
      line = CText("Location: ") + proxied_location(line.c_str() + 10, target);
    } else if (has_prefix(line, "Content-Location: ")) {
      line = CText("Content-Location: ") +
             proxied_location(line.c_str() + 18, target);
    }
    append_text(header, line.buf, line.len);
    append_text(header, "\r\n", 2);
    count++;
    if (read_len <= 2) return count;
    if (header->len > PROXY_HEADER_MAX) return -1;
  }
}

int proxy_request(http_request* req, plat_socket client) {
  if (global_param.proxy_enable == 0) return -1;
  proxy_target target;
  plat_socket up = proxy_connect(req, &target);
  if (up == PLAT_NO_SOCKET) return -1;
  CUpstreamReader upstream(up, upstream_silence_ms());
  CText header;
  bool html = false;
  if (proxy_read_header(&upstream, target, &header, &html) < 0) {
    close_socket(up);
    return -1;
  }
  if (html) {
    relay_html(&upstream, header, client);
  } else {
    relay_bytes(&upstream, header, client);
  }
  close_socket(up);
  return 0;
}

// ---- links ------------------------------------------------------------------

namespace {

struct link_trigger {
  const char* word;  // after the blank, lower case
  int len;
};
// The passes run in this order.
const link_trigger TRIGGERS[3] = {{"href", 4}, {"src", 3}, {"action=", 7}};

// Case-blind for the letters of word, exact for its other bytes: a letter
// is the only byte that ORs with 0x20 into a lower-case letter.
bool matches_word(const char* p, const char* word, int n) {
  for (int i = 0; i < n; i++) {
    char w = word[i];
    char c = (w >= 'a' && w <= 'z') ? static_cast<char>(p[i] | 0x20) : p[i];
    if (c != w) return false;
  }
  return true;
}

// The offsets of each quote byte q in the n bytes at line that opens an
// "http://" link, in order.
void find_links(const char* line, int n, char q, std::vector<int>* out) {
  const char* end = line + n;
  for (const char* p = line;
       (p = static_cast<const char*>(memchr(p, q, static_cast<size_t>(end - p))));
       p++) {
    if (end - p > 7 && memcmp(p + 1, SCHEME, 7) == 0)
      out->push_back(static_cast<int>(p - line));
  }
}

}  // namespace

// Each trigger, in line order, takes the first link at or after it that no
// earlier trigger took: a double-quoted one if any remains, else a
// single-quoted one; a trigger that finds neither ends its pass. Inserting
// "/-.-" neither makes nor breaks a trigger or another link, so all passes
// can work on the line as read, and the output is built in one copy. The
// searches are memchr's, so a line without links costs next to nothing.
void CLinkRewriter::append(CText* out, const char* line, int n) {
  int lim = static_cast<int>(strnlen(line, static_cast<size_t>(n)));
  double_links_.clear();
  single_links_.clear();
  find_links(line, lim, '"', &double_links_);
  find_links(line, lim, '\'', &single_links_);
  if (double_links_.empty() && single_links_.empty()) {
    append_text(out, line, n);
    return;
  }
  // A trigger after the last link finds nothing.
  int last_link = std::max(double_links_.empty() ? 0 : double_links_.back(),
                           single_links_.empty() ? 0 : single_links_.back());
  for (std::vector<int>& t : triggers_) t.clear();
  const char* end = line + lim;
  for (const char* p = line; (p = static_cast<const char*>(memchr(
                                  p, ' ', static_cast<size_t>(line + last_link - p))));
       p++) {
    for (int k = 0; k < 3; k++) {
      if (end - (p + 1) >= TRIGGERS[k].len &&
          matches_word(p + 1, TRIGGERS[k].word, TRIGGERS[k].len))
        triggers_[k].push_back(static_cast<int>(p - line));
    }
  }
  double_used_.assign(double_links_.size(), 0);
  single_used_.assign(single_links_.size(), 0);
  for (const std::vector<int>& pass : triggers_) {
    size_t d = 0, s = 0;
    for (int at : pass) {
      while (d < double_links_.size() &&
             (double_links_[d] < at || double_used_[d]))
        d++;
      if (d < double_links_.size()) {
        double_used_[d++] = 1;
        continue;
      }
      while (s < single_links_.size() &&
             (single_links_[s] < at || single_used_[s]))
        s++;
      if (s < single_links_.size()) {
        single_used_[s++] = 1;
        continue;
      }
      break;
    }
  }
  inserts_.clear();
  for (size_t i = 0; i < double_links_.size(); i++) {
    if (double_used_[i]) inserts_.push_back(double_links_[i]);
  }
  for (size_t i = 0; i < single_links_.size(); i++) {
    if (single_used_[i]) inserts_.push_back(single_links_[i]);
  }
  std::sort(inserts_.begin(), inserts_.end());
  if (!text_make_room(out, int64_t{n} + 4 * int64_t(inserts_.size()))) return;
  char* w = out->buf + out->len;
  int from = 0;
  for (int quote : inserts_) {
    memcpy(w, line + from, static_cast<size_t>(quote + 1 - from));
    w += quote + 1 - from;
    memcpy(w, PROXY_MARK, 4);
    w += 4;
    from = quote + 1;
  }
  memcpy(w, line + from, static_cast<size_t>(n - from));
  w += n - from;
  out->len = static_cast<int32_t>(w - out->buf);
  *w = '\0';
}

CText rewrite_links(const CText& line) {
  CLinkRewriter r;
  CText out;
  r.append(&out, line.buf, line.len);
  return out;
}

CText base64_encode(const char* p, int n) {
  static const char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  CText out;
  if (n <= 0 || n > (INT32_MAX / 4) * 3 - 3) return out;
  out.reserve((n + 2) / 3 * 4);
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  char* w = out.buf;
  int i = 0;
  for (; i + 2 < n; i += 3) {
    uint32_t v = (u[i] << 16) | (u[i + 1] << 8) | u[i + 2];
    *w++ = ALPHABET[v >> 18];
    *w++ = ALPHABET[(v >> 12) & 63];
    *w++ = ALPHABET[(v >> 6) & 63];
    *w++ = ALPHABET[v & 63];
  }
  if (i < n) {
    uint32_t v = u[i] << 16;
    if (i + 1 < n) v |= u[i + 1] << 8;
    *w++ = ALPHABET[v >> 18];
    *w++ = ALPHABET[(v >> 12) & 63];
    *w++ = i + 1 < n ? ALPHABET[(v >> 6) & 63] : '=';
    *w++ = '=';
  }
  out.len = static_cast<int32_t>(w - out.buf);
  *w = '\0';
  return out;
}
