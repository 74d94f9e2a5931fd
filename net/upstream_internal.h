// Exchanges with upstream servers, shared by the HTTP client and the proxy:
// the limits, bounded receives and sends, the URL split and a buffered line
// reader. Used inside net/ (and its tests) only.
#ifndef NET_UPSTREAM_INTERNAL_H
#define NET_UPSTREAM_INTERNAL_H

#include <stdint.h>

#include "platform/platform.h"
#include "text/text.h"

// A connect that has not completed within this time fails; an exchange
// that receives no byte (or can send none) for this long ends as though
// the peer had closed. The environment variables VARNEL_UPSTREAM_CONNECT_MS
// and VARNEL_UPSTREAM_SILENCE_MS replace them (tests shorten them).
const int UPSTREAM_CONNECT_MS = 10000;
const int UPSTREAM_SILENCE_MS = 30000;
// Longest wait between two looks at server_running, so a stop never waits
// long on an upstream.
const int UPSTREAM_STOP_POLL_MS = 250;

int upstream_connect_ms();
int upstream_silence_ms();
// true once server_running has been cleared.
bool upstream_stopping();

enum { UPSTREAM_FAILED = -1, UPSTREAM_STOPPED = -2 };

// Up to len bytes from s: the count; 0 when the peer closed or stayed
// silent for silence_ms; UPSTREAM_FAILED; UPSTREAM_STOPPED once
// server_running is cleared (tested before every wait).
int upstream_recv(plat_socket s, char* buf, int len, int silence_ms);
// All len bytes to s: 0, or -1 when a send fails, no room comes for
// silence_ms or the server stops.
int upstream_send_all(plat_socket s, const char* buf, int len, int silence_ms);

// The parts of scheme "://" host [":" port] path. Without "://" the host
// text starts at the URL's start; without a "/" after the host the path is
// "/". The port is the 32-bit atoi of the text after the host's first ":",
// 80 without one.
struct url_parts {
  CText host;
  int32_t port;
  CText path;
};
void split_url(const CText& url, url_parts* out);

// true when the n bytes hold a CR, LF, NUL or blank: such a text would
// change the request it is written into.
bool has_request_breaker(const char* p, int n);

// The status read from the n bytes at p: the 32-bit atoi of the text
// after their first blank (from their start without one), read no further
// than the n bytes.
int32_t answer_status(const char* p, int n);

// The first place of the n-byte needle in the len bytes at p, or nullptr.
// (memmem is not on every platform.)
const char* find_bytes(const char* p, int len, const char* needle, int n);

// Room for n more bytes, doubling (never past what a text can hold);
// false when the text would grow beyond it.
bool text_make_room(CText* t, int64_t n);
// The n bytes behind the text, growing as text_make_room does; false, and
// nothing appended, when the text cannot hold them.
bool text_append(CText* t, const char* p, int n);

// Reads an upstream answer through one buffer: lines exactly as
// receive_line hands them out (CR bytes dropped wherever they stand, LF
// ends a line, the peer's close ends the last one), then blocks that start
// with the bytes already read ahead.
class CUpstreamReader {
 public:
  CUpstreamReader(plat_socket s, int silence_ms) : s_(s), silence_ms_(silence_ms) {}

  // The next line into *line: its length, or -1 when the peer closed (or
  // was silent) before any byte of it, a receive failed or the server
  // stops. At most max_line bytes are kept: with drop_rest the rest of a
  // longer line is read and dropped; otherwise the line is handed out in
  // pieces of max_line bytes, and *ended tells whether an LF (or the
  // peer's close) ended this one.
  int receive_line(CText* line, int max_line, bool drop_rest, bool* ended);
  // Up to len bytes, the buffered ones first; results as upstream_recv.
  int read_block(char* out, int len);
  // Bytes read ahead and not yet handed out.
  int buffered() const { return end_ - pos_; }

 private:
  // Refills the empty buffer; results as upstream_recv.
  int fill();

  plat_socket s_;
  int silence_ms_;
  char buf_[65536];
  int pos_ = 0;
  int end_ = 0;
};

#endif
