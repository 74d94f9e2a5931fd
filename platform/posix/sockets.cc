// Sockets over BSD sockets: IPv4 listener, accepted connections, sends that
// never raise SIGPIPE, and file bodies through sendfile.
#include <errno.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/platform.h"

int plat_socket_startup() { return 0; }
void plat_socket_cleanup() {}

plat_socket plat_tcp_socket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? PLAT_NO_SOCKET : s;
}

int plat_set_reuse_addr(plat_socket s) {
  int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0
                                                                      : -1;
}

int plat_bind_any(plat_socket s, int port) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0
                                                                       : -1;
}

int plat_listen(plat_socket s, int backlog) {
  return listen(s, backlog) == 0 ? 0 : -1;
}

plat_socket plat_accept(plat_socket s) {
  int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
  return c < 0 ? PLAT_NO_SOCKET : c;
}

int plat_recv(plat_socket s, void* buf, int len) {
  ssize_t n;
  do {
    n = recv(s, buf, static_cast<size_t>(len), 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int plat_recv_peek(plat_socket s, void* buf, int len) {
  ssize_t n;
  do {
    n = recv(s, buf, static_cast<size_t>(len), MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

namespace {

int set_timeout(plat_socket s, int option, int timeout_ms) {
  if (timeout_ms < 1) timeout_ms = 1;
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : -1;
}

// A peer that took nothing for the whole send time-out gets no more waits.
void end_stalled_send(plat_socket s) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return;
  shutdown(s, SHUT_WR);
  errno = ETIMEDOUT;
}

}  // namespace

int plat_set_recv_timeout(plat_socket s, int timeout_ms) {
  return set_timeout(s, SO_RCVTIMEO, timeout_ms);
}

int plat_set_send_timeout(plat_socket s, int timeout_ms) {
  return set_timeout(s, SO_SNDTIMEO, timeout_ms);
}

int plat_send(plat_socket s, const void* buf, int len, int more) {
  int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  ssize_t n;
  do {
    n = send(s, buf, static_cast<size_t>(len), flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) end_stalled_send(s);
  return static_cast<int>(n);
}

long plat_send_file(plat_socket s, int fd, int64_t* offset, long count) {
  off_t off = static_cast<off_t>(*offset);
  ssize_t n;
  do {
    n = sendfile(s, fd, &off, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) end_stalled_send(s);
  if (n > 0) *offset = off;
  return static_cast<long>(n);
}

int plat_shutdown_both(plat_socket s) { return shutdown(s, SHUT_RDWR); }

namespace {

// The dotted address as inet_ntop writes it (at most 16 bytes with the
// NUL), by hand: inet_ntop formats through sprintf, and every page asks.
int address_text(const sockaddr_in& addr, char* address, int* port) {
  if (addr.sin_family != AF_INET) return -1;
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(&addr.sin_addr.s_addr);
  char* p = address;
  for (int i = 0; i < 4; i++) {
    unsigned b = bytes[i];
    if (b >= 100) *p++ = static_cast<char>('0' + b / 100);
    if (b >= 10) *p++ = static_cast<char>('0' + b / 10 % 10);
    *p++ = static_cast<char>('0' + b % 10);
    *p++ = i < 3 ? '.' : '\0';
  }
  *port = ntohs(addr.sin_port);
  return 0;
}

}  // namespace

int plat_local_address(plat_socket s, char* address, int* port) {
  sockaddr_in addr = {};
  socklen_t len = sizeof addr;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return address_text(addr, address, port);
}

int plat_peer_address(plat_socket s, char* address, int* port) {
  sockaddr_in addr = {};
  socklen_t len = sizeof addr;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return address_text(addr, address, port);
}

int plat_close_socket(plat_socket s) { return close(s); }
