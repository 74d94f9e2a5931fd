// Reads the request header from the socket line by line, with as few
// receives as the client's sending allows; body bytes that came with the
// header are handed on in the request for the page runner.
#include <string.h>

#include <algorithm>

#include "http/request.h"

namespace {

// Lines of the header: CR bytes dropped wherever they stand, LF ends a
// line, and the first empty line ends the header.
class CHeaderReader {
 public:
  CHeaderReader(plat_socket s, int64_t deadline_ms)
      : socket_(s), deadline_ms_(deadline_ms) {}

  // The next line into *line: its length, or -1 when the connection closed
  // or failed before its end or the deadline passed.
  int receive_line(CText* line) {
    line->clear();
    for (;;) {
      if (pos_ == end_ && fill() <= 0) return -1;
      // Whole runs of bytes at a time: up to the next CR or LF.
      while (pos_ < end_) {
        int run = pos_;
        while (run < end_ && buf_[run] != '\n' && buf_[run] != '\r') run++;
        int keep = std::min(run - pos_, HEADER_LINE_MAX - line->len);
        if (keep > 0 && line->reserve_more(keep) == 0)
          line->append_bytes(buf_ + pos_, keep);
        pos_ = run;
        if (pos_ == end_) break;
        if (buf_[pos_++] == '\n') return line->len;
      }
    }
  }

  // The bytes received behind the line read last.
  const char* rest() const { return buf_ + pos_; }
  int rest_len() const { return end_ - pos_; }

 private:
  // Takes the next bytes from the socket: 0 when the peer closed, -1 on
  // failure or time-out.
  int fill() {
    if (!first_fill_) {
      int64_t left = deadline_ms_ - plat_monotonic_ms();
      if (left <= 0 || plat_set_recv_timeout(socket_, static_cast<int>(left)))
        return -1;
    }
    first_fill_ = false;
    int n = plat_recv(socket_, buf_, sizeof buf_);
    if (n <= 0) return n;
    pos_ = 0;
    end_ = n;
    return n;
  }

  plat_socket socket_;
  int64_t deadline_ms_;
  bool first_fill_ = true;
  char buf_[sizeof(http_request::body_head)];
  int pos_ = 0;
  int end_ = 0;
};

}  // namespace

int parse_request(http_request* req, plat_socket client) {
  // One deadline for the whole header, so a trickle of bytes cannot hold an
  // accept thread; the connection comes with it as its receive time-out.
  int64_t deadline = plat_monotonic_ms() + HEADER_DEADLINE_MS;
  CHeaderReader reader(client, deadline);
  CText line;
  if (reader.receive_line(&line) < 0) return -1;
  if (line.len == 0) return 0;
  if (parse_request_line(req, line) < 0) return -1;
  for (;;) {
    int n = reader.receive_line(&line);
    if (n < 0) return -1;
    if (n == 0) break;
    parse_header_line(req, line);
  }
  req->body_head_len = reader.rest_len();
  memcpy(req->body_head, reader.rest(), static_cast<size_t>(req->body_head_len));
  return 0;
}
