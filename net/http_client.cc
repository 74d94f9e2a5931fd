// The HTTP client: sock_connect with its deadline, http_get and
// restful_request. Each call is one exchange on one connection; nothing is
// kept between calls.
#include "net/http_client.h"

#include <string.h>

#include <algorithm>

#include "http/answers.h"
#include "http/config.h"
#include "net/upstream_internal.h"
#include "platform/outbound.h"

const char HTTP_USER_AGENT[] = "Halvarde/VarnelV1.00";

namespace {

const int GET_BLOCK = 16384;
// http_get reads the status from the first block of this many bytes.
const int GET_STATUS_BLOCK = 1025;
// restful_request takes each block up to its first NUL, so the block size
// decides what a NUL in the answer drops.
const int RESTFUL_BLOCK = 1023;
// An http_get answer whose header has not ended within this many bytes is
// refused rather than buffered without end.
const int GET_HEADER_MAX = 65536;
// Bytes of a request beyond the URL, method and body.
const int REQUEST_LINES_MAX = 512;

// Offset of the body after the first CR LF CR LF, searched from a little
// before from so a mark split across two blocks is found; -1 when none.
int body_start_in(const CText& t, int from) {
  int start = std::max(0, from - 3);
  const char* m = find_bytes(t.buf + start, t.len - start, "\r\n\r\n", 4);
  return m ? static_cast<int>(m - t.buf) + 4 : -1;
}

// The status is read from the first n bytes of the answer, body included.
bool is_success(const CText& answer, int n) {
  int32_t status = answer_status(answer.buf, n);
  return status >= 200 && status <= 299;
}

// In place: the answer becomes its body, without a second copy of it.
void keep_body(CText* answer, int body_start) {
  int n = answer->len - body_start;
  memmove(answer->buf, answer->buf + body_start, static_cast<size_t>(n));
  answer->len = n;
  answer->buf[n] = '\0';
}

// Connects and sends the whole request: the socket, or -1.
plat_socket open_exchange(const url_parts& u, const CText& request,
                          int silence_ms) {
  plat_socket s = sock_connect(u.host.c_str(), u.port);
  if (s == PLAT_NO_SOCKET) return PLAT_NO_SOCKET;
  if (upstream_send_all(s, request.buf, request.len, silence_ms) != 0) {
    close_socket(s);
    return PLAT_NO_SOCKET;
  }
  return s;
}

self_answer_check self_check = nullptr;

// The peer is this server: its port, reached over loopback (127.x.y.z;
// "localhost" and "0.0.0.0" lead there) or at this end's own address (the
// machine's network address, which routes back to the same machine).
bool peer_is_this_server(plat_socket s) {
  char peer[16], local[16];
  int peer_port, local_port;
  if (plat_peer_address(s, peer, &peer_port) != 0 ||
      plat_local_address(s, local, &local_port) != 0)
    return false;
  // The listener takes the port as a 16-bit number.
  return peer_port == static_cast<uint16_t>(global_param.server_port) &&
         (strncmp(peer, "127.", 4) == 0 || strcmp(peer, local) == 0);
}

bool fits_request(int64_t bytes) {
  return bytes + REQUEST_LINES_MAX <= INT32_MAX - 1;
}

}  // namespace

void set_self_answer_check(self_answer_check check) { self_check = check; }

plat_socket sock_connect(const char* host, int32_t port) {
  // Asked before the connection exists: once it does, a free thread of
  // this server may already have taken it and no longer count as free.
  bool self_answers = !self_check || self_check();
  plat_socket s = plat_connect_start(host, port);
  if (s == PLAT_NO_SOCKET) return PLAT_NO_SOCKET;
  int64_t deadline = plat_monotonic_ms() + upstream_connect_ms();
  while (!upstream_stopping()) {
    int64_t left = deadline - plat_monotonic_ms();
    if (left <= 0) break;
    int r = plat_connect_wait(
        s, static_cast<int>(std::min<int64_t>(left, UPSTREAM_STOP_POLL_MS)));
    if (r == 0) {
      if (self_answers || !peer_is_this_server(s)) return s;
      break;
    }
    if (r != PLAT_TIMED_OUT) break;
  }
  close_socket(s);
  return PLAT_NO_SOCKET;
}

CText http_get(const CText& url) {
  if (has_request_breaker(url.buf, url.len) || !fits_request(url.len))
    return CText();
  url_parts u;
  split_url(url, &u);
  CText request;
  if (format(&request,
             "GET %s HTTP/1.0\r\nAccept: */*\r\nUser-Agent: %s\r\n"
             "Host: %s\r\nRange: bytes=%lu-\r\nConnection: close\r\n\r\n",
             u.path.c_str(), HTTP_USER_AGENT, u.host.c_str(), 0ul) < 0)
    return CText();
  int silence_ms = upstream_silence_ms();
  plat_socket s = open_exchange(u, request, silence_ms);
  if (s == PLAT_NO_SOCKET) return CText();

  CText answer;
  int body_start = -1;
  // The status is read once its first block is in, or at the end: a header
  // that arrives before its body must not decide it alone.
  bool status_read = false;
  for (;;) {
    int want = static_cast<int>(
        std::min<int64_t>(GET_BLOCK, (INT32_MAX - 1) - int64_t{answer.len}));
    if (want == 0) {
      // Full: one more byte means the body cannot be held.
      char probe;
      if (upstream_recv(s, &probe, 1, silence_ms) > 0) body_start = -1;
      break;
    }
    text_make_room(&answer, want);
    // A failure, a stop, the peer's close or its silence all end the
    // download; what has arrived counts once the header is complete.
    int n = upstream_recv(s, answer.buf + answer.len, want, silence_ms);
    if (n <= 0) break;
    int old_len = answer.len;
    answer.len += n;
    answer.buf[answer.len] = '\0';
    if (body_start < 0) {
      body_start = body_start_in(answer, old_len);
      if (body_start < 0) {
        if (answer.len > GET_HEADER_MAX) break;
        continue;
      }
    }
    if (!status_read && answer.len >= GET_STATUS_BLOCK) {
      status_read = true;
      if (!is_success(answer, GET_STATUS_BLOCK)) {
        body_start = -1;
        break;
      }
    }
  }
  close_socket(s);
  if (body_start < 0 || (!status_read && !is_success(answer, answer.len)))
    return CText();
  keep_body(&answer, body_start);
  return answer;
}

CText restful_request(const CText& method, const CText& url,
                      const CText& body) {
  if (method.len == 0 || has_request_breaker(method.buf, method.len) ||
      has_request_breaker(url.buf, url.len) ||
      !fits_request(int64_t{method.len} + url.len + body.len))
    return CText();
  bool plain_get = method.len == 3 && memcmp(method.buf, "GET", 3) == 0;
  url_parts u;
  split_url(url, &u);
  CText request;
  if (format(&request,
             "%s %s HTTP/1.0\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n",
             method.c_str(), u.path.c_str(), HTTP_USER_AGENT,
             u.host.c_str()) < 0)
    return CText();
  if (!plain_get)
    append_format(&request,
                  "Content-Length: %d\r\n"
                  "Content-Type: text/plain;charset=UTF-8\r\n",
                  body.len);
  request += "Connection: close\r\n\r\n";
  if (!plain_get) request.append_bytes(body.buf, body.len);

  int silence_ms = upstream_silence_ms();
  plat_socket s = open_exchange(u, request, silence_ms);
  if (s == PLAT_NO_SOCKET) return CText();
  CText answer;
  char block[RESTFUL_BLOCK];
  for (;;) {
    int n = upstream_recv(s, block, RESTFUL_BLOCK, silence_ms);
    if (n == 0) break;
    int kept =
        n > 0 ? static_cast<int>(strnlen(block, static_cast<size_t>(n))) : 0;
    if (n < 0 || !text_make_room(&answer, kept)) {
      close_socket(s);
      return CText();
    }
    answer.append_bytes(block, kept);
  }
  close_socket(s);
  int body_start = body_start_in(answer, 0);
  if (body_start < 0 || !is_success(answer, answer.len)) return CText();
  keep_body(&answer, body_start);
  return answer;
}
