// Upstream exchanges: limits from the environment, receives and sends that
// wait in short slices so a stop is seen at once, the URL split and the
// buffered line reader of the proxy.
#include "net/upstream_internal.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "http/config.h"
#include "platform/outbound.h"

namespace {

// The variable's value only when plat_atoi reads it as above zero; unset, "0", negative or
// non-numeric text all give the fallback, so a limit can never become zero.
int limit_from_env(const char* name, int fallback) {
  const char* v = getenv(name);
  if (!v) return fallback;
  int32_t ms = plat_atoi(v);
  return ms > 0 ? ms : fallback;
}

}  // namespace

bool upstream_stopping() {
  return server_running.load(std::memory_order_relaxed) == 0;
}

int upstream_connect_ms() {
  return limit_from_env("VARNEL_UPSTREAM_CONNECT_MS", UPSTREAM_CONNECT_MS);
}

int upstream_silence_ms() {
  return limit_from_env("VARNEL_UPSTREAM_SILENCE_MS", UPSTREAM_SILENCE_MS);
}

// The deadline is fixed once, so silence_ms bounds the whole call. With 1000 ms the waits are
// sliced 250, 250, 250, 250, and the stop flag is checked before each slice.
int upstream_recv(plat_socket s, char* buf, int len, int silence_ms) {
  int64_t deadline = plat_monotonic_ms() + silence_ms;
  for (;;) {
    if (upstream_stopping()) return UPSTREAM_STOPPED;
    int64_t left = deadline - plat_monotonic_ms();
    if (left <= 0) return 0;
    int wait = static_cast<int>(std::min<int64_t>(left, UPSTREAM_STOP_POLL_MS));
    int n = plat_recv_within(s, buf, len, wait);
    // PLAT_TIMED_OUT only ends a slice; any other negative becomes UPSTREAM_FAILED, and 0 (the
    // peer closed) is passed on as it is.
    if (n != PLAT_TIMED_OUT) return n < 0 ? UPSTREAM_FAILED : n;
  }
}

// Unlike upstream_recv, silence here counts from the last send that made progress, not from the
// call's start.
int upstream_send_all(plat_socket s, const char* buf, int len, int silence_ms) {
  int64_t deadline = plat_monotonic_ms() + silence_ms;
  int sent = 0;
  while (sent < len) {
    if (upstream_stopping()) return -1;
    int64_t left = deadline - plat_monotonic_ms();
    if (left <= 0) return -1;
    int wait = static_cast<int>(std::min<int64_t>(left, UPSTREAM_STOP_POLL_MS));
    int n = plat_send_within(s, buf + sent, len - sent, wait);
    // A slice that sent nothing goes back to the stop and deadline checks.
    if (n == PLAT_TIMED_OUT) continue;
    if (n <= 0) return -1;
    sent += n;
    // Each partial send restarts the silence window, so a slow but moving peer is never cut off.
    deadline = plat_monotonic_ms() + silence_ms;
  }
  return 0;
}

void split_url(const CText& url, url_parts* out) {
  const char* start = url.c_str();
  const char* end = start + url.len;
  const char* sep = strstr(start, "://");
  const char* host = sep ? sep + 3 : start;
  const char* slash = static_cast<const char*>(
      memchr(host, '/', static_cast<size_t>(end - host)));
  const char* host_end = slash ? slash : end;
  if (slash) {
    out->path.clear();
    out->path.append_bytes(slash, static_cast<int>(end - slash));
  } else {
    out->path = "/";
  }
  // The colon is looked for only before the path, so a ":" inside the path never becomes a port.
  const char* colon = static_cast<const char*>(
      memchr(host, ':', static_cast<size_t>(host_end - host)));
  out->host.clear();
  if (colon) {
    out->host.append_bytes(host, static_cast<int>(colon - host));
    // The digits stop at the path's "/" at the latest.
    CText port;
    port.append_bytes(colon + 1, static_cast<int>(host_end - colon - 1));
    out->port = plat_atoi(port.c_str());
  } else {
    out->host.append_bytes(host, static_cast<int>(host_end - host));
    out->port = 80;
  }
}

bool has_request_breaker(const char* p, int n) {
  for (int i = 0; i < n; i++) {
    char c = p[i];
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ') return true;
  }
  return false;
}

// "HTTP/1.1 200 OK" gives 200: reading starts after the first blank.
int32_t answer_status(const char* p, int n) {
  const char* end = p + n;
  const char* blank = static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(n)));
  const char* from = blank ? blank + 1 : p;
  // Read as atoi reads, but never past the n bytes: blanks (line ends
  // too) first, then a copy long enough for any number.
  while (from < end && isspace(static_cast<unsigned char>(*from))) from++;
  char digits[24];
  // At most 23 bytes are copied, which leaves room for the NUL.
  int k = std::min<int>(static_cast<int>(end - from), sizeof digits - 1);
  memcpy(digits, from, static_cast<size_t>(k));
  digits[k] = '\0';
  return plat_atoi(digits);
}

// Each memchr scan covers only the positions where a whole needle still fits. With len 10 and n 3,
// the first byte is sought among 8 positions.
const char* find_bytes(const char* p, int len, const char* needle, int n) {
  const char* end = p + len;
  while (end - p >= n) {
    const char* c = static_cast<const char*>(
        memchr(p, needle[0], static_cast<size_t>(end - p - n + 1)));
    if (!c) return nullptr;
    if (memcmp(c, needle, static_cast<size_t>(n)) == 0) return c;
    p = c + 1;
  }
  return nullptr;
}

bool text_make_room(CText* t, int64_t n) {
  int64_t need = static_cast<int64_t>(t->len) + n;
  if (need > INT32_MAX - 1) return false;
  // need must stay below cap, so that the NUL text_append writes at buf[len] still fits.
  if (need < t->cap) return true;
  // Growth at least doubles. Len 10, cap 16 and n 20 give need 30, and reserve(32) is asked for.
  int64_t grown = std::max<int64_t>(need, static_cast<int64_t>(t->cap) * 2);
  t->reserve(static_cast<int>(std::min<int64_t>(grown, INT32_MAX - 1)));
  return true;
}

bool text_append(CText* t, const char* p, int n) {
  if (!text_make_room(t, n)) return false;
  memcpy(t->buf + t->len, p, static_cast<size_t>(n));
  t->len += n;
  t->buf[t->len] = '\0';
  return true;
}

int CUpstreamReader::fill() {
  int n = upstream_recv(s_, buf_, sizeof buf_, silence_ms_);
  // After a close or failure end_ is 0, so the buffer reads as empty.
  pos_ = 0;
  end_ = n > 0 ? n : 0;
  return n;
}

int CUpstreamReader::receive_line(CText* line, int max_line, bool drop_rest,
                                  bool* ended) {
  line->clear();
  *ended = true;
  for (;;) {
    if (pos_ == end_) {
      int n = fill();
      // A peer close hands out the unfinished line. With nothing gathered the result is -1, while
      // an empty line ended by LF returns 0 at the end.
      if (n == 0) return line->len > 0 ? line->len : -1;
      if (n < 0) return -1;
    }
    const char* p = buf_ + pos_;
    const char* e = buf_ + end_;
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(e - p)));
    const char* stop = lf ? lf : e;
    while (p < stop) {
      // Every CR is skipped wherever it stands, so text around it is joined.
      const char* cr = static_cast<const char*>(memchr(p, '\r', static_cast<size_t>(stop - p)));
      const char* piece_end = cr ? cr : stop;
      int n = static_cast<int>(piece_end - p);
      int room = max_line - line->len;
      if (n > room) {
        if (!drop_rest) {
          text_append(line, p, room);
          // pos_ stays inside the line, so the next call goes on with the same line.
          pos_ = static_cast<int>(p + room - buf_);
          *ended = false;
          return line->len;
        }
        // With drop_rest only the room left is kept, possibly 0 bytes, and the rest of the piece
        // is skipped.
        n = room;
      }
      text_append(line, p, n);
      p = cr ? cr + 1 : stop;
    }
    pos_ = static_cast<int>(stop - buf_);
    if (lf) {
      pos_++;
      return line->len;
    }
  }
}

int CUpstreamReader::read_block(char* out, int len) {
  if (pos_ < end_) {
    int n = std::min(len, end_ - pos_);
    memcpy(out, buf_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  // Once the buffer is empty, bytes go straight from the socket into out, past buf_.
  return upstream_recv(s_, out, len, silence_ms_);
}
