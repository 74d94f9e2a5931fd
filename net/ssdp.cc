// SSDP search over one UDP socket of the calling thread; searches of
// several pages run side by side, each with its own socket.
#include "net/ssdp.h"

#include <string.h>

#include <algorithm>

#include "http/answers.h"
#include "platform/platform.h"

namespace {

const char SEARCH_DATAGRAM[] =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 0\r\n"
    "ST: udap:rootservice\r\n"
    "USER-AGENT: VARNEL/1.0\r\n"
    "\r\n";
const int SEARCH_BYTES = sizeof SEARCH_DATAGRAM - 1;  // no NUL is sent
const char GROUP_ADDRESS[] = "239.255.255.250";
const int SSDP_PORT = 1900;
const int PASSES = 2;
const int RECEIVES_PER_PASS = 10;
const int RECEIVE_BYTES = 1000;
const int RECEIVE_TIMEOUT_MS = 600;

// Quotes and backslashes get a backslash, so the list reads as script.
CText escaped(const char* bytes, int n) {
  CText out;
  append_json_escaped(&out, bytes, n);
  return out;
}

bool occurs_in(const CText& text, const CText& part) {
  if (part.len == 0) return true;
  if (part.len > text.len) return false;
  // memmem is a GNU extension; std::search is everywhere.
  const char* begin = text.buf;
  const char* end = begin + text.len;
  const char* needle = part.buf;
  return std::search(begin, end, needle, needle + part.len) != end;
}

}  // namespace

int ssdp_search(CText* result) {
  *result = "";
  plat_socket s = plat_udp_socket();
  if (s == PLAT_NO_SOCKET) return -1;
  bool kept_any = false;
  char buf[RECEIVE_BYTES];
  for (int pass = 0; pass < PASSES; pass++) {
    if (plat_send_to(s, SEARCH_DATAGRAM, SEARCH_BYTES, GROUP_ADDRESS,
                     SSDP_PORT) != SEARCH_BYTES) {
      close_socket(s);
      return -1;
    }
    for (int r = 0; r < RECEIVES_PER_PASS; r++) {
      memset(buf, 0, sizeof buf);
      if (plat_set_recv_timeout(s, RECEIVE_TIMEOUT_MS) != 0) {
        close_socket(s);
        return -1;
      }
      int n = plat_recv_from(s, buf, sizeof buf);
      if (n < 0) break;  // time-out, error or an over-long datagram
      if (n == 0) continue;
      // The last byte is dropped: an answer ending in CR LF CR LF is kept
      // without its final LF.
      int len = static_cast<int>(strnlen(buf, static_cast<size_t>(n - 1)));
      CText answer = escaped(buf, len);
      if (occurs_in(*result, answer)) continue;
      result->append_bytes(kept_any ? ",\"" : "[\"", 2);
      result->append_bytes(answer.buf, answer.len);
      result->append_char('"');
      kept_any = true;
    }
  }
  close_socket(s);
  if (kept_any) result->append_char(']');
  return 0;
}
