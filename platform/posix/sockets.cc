// Sockets over BSD sockets: IPv4 listener, accepted connections, sends that
// never raise SIGPIPE and wait on what the peer acknowledges, and file
// bodies through sendfile.
#include <errno.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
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

namespace {

// What the peer of the connection this thread sends to has taken. A
// connection is served on one thread from its accept to its close, so one
// record a thread serves; a send to another socket starts it afresh.
struct send_progress {
  plat_socket socket = PLAT_NO_SOCKET;
  // The socket's unacknowledged bytes as they would read now had the peer
  // taken nothing since the last look.
  int64_t queued = 0;
  // When the peer was last seen to take bytes, or to have none waiting.
  int64_t took_ms = 0;
};
thread_local send_progress progress;

void forget_progress(plat_socket s) {
  if (progress.socket == s) progress.socket = PLAT_NO_SOCKET;
}

}  // namespace

plat_socket plat_accept(plat_socket s) {
  int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return PLAT_NO_SOCKET;
  forget_progress(c);  // the number may be a closed connection's
  return c;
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

// How long one wait for room lasts at most: the peer's progress is looked
// at between waits, since a little taken makes no room the socket shows.
const int LOOK_EVERY_MS = 250;

int set_timeout(plat_socket s, int option, int timeout_ms) {
  if (timeout_ms < 1) timeout_ms = 1;
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : -1;
}

// The send time-out kept on the socket; 0 when it has none.
int64_t send_timeout_ms(plat_socket s) {
  timeval tv = {};
  socklen_t len = sizeof tv;
  if (getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) != 0) return 0;
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Bytes sent but not yet acknowledged by the peer, and those not sent yet.
int64_t unacknowledged(plat_socket s) {
  int n = 0;
  return ioctl(s, SIOCOUTQ, &n) == 0 ? n : 0;
}

void start_progress(plat_socket s) {
  progress.socket = s;
  progress.queued = unacknowledged(s);
  progress.took_ms = plat_monotonic_ms();
}

// Counts bytes the system just took for the peer. A connection's first
// bytes find its queue empty, since one thread sends them all.
void note_sent(plat_socket s, int64_t n) {
  if (progress.socket != s) {
    progress.socket = s;
    progress.queued = 0;
    progress.took_ms = plat_monotonic_ms();
  }
  progress.queued += n;
}

// Waits until the socket has room. Bytes the system takes into its own
// buffers move nothing: only a queue shorter than the bytes handed over
// shows that the peer took some. 0 when there may be room, -1 on failure,
// or -1 with ETIMEDOUT once the peer took nothing for the send time-out,
// and then the socket sends no more, so later sends fail at once.
int wait_for_room(plat_socket s) {
  if (progress.socket != s) start_progress(s);
  const int64_t timeout_ms = send_timeout_ms(s);
  for (;;) {
    const int64_t queued = unacknowledged(s);
    const int64_t now = plat_monotonic_ms();
    if (queued < progress.queued || queued == 0) progress.took_ms = now;
    progress.queued = queued;
    int64_t wait_ms = LOOK_EVERY_MS;
    if (timeout_ms > 0) {
      const int64_t left = progress.took_ms + timeout_ms - now;
      if (left <= 0) {
        shutdown(s, SHUT_WR);
        errno = ETIMEDOUT;
        return -1;
      }
      if (left < wait_ms) wait_ms = left;
    }
    pollfd p = {s, POLLOUT, 0};
    int n = poll(&p, 1, static_cast<int>(wait_ms));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return -1;
  }
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

int plat_set_recv_timeout(plat_socket s, int timeout_ms) {
  return set_timeout(s, SO_RCVTIMEO, timeout_ms);
}

// Kept as the socket's own send time-out, which accepted connections take
// over from their listener; the kernel itself never waits on it, since
// every send below asks not to block.
int plat_set_send_timeout(plat_socket s, int timeout_ms) {
  return set_timeout(s, SO_SNDTIMEO, timeout_ms);
}

int plat_send(plat_socket s, const void* buf, int len, int more) {
  const char* bytes = static_cast<const char*>(buf);
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  int done = 0;
  while (done < len) {
    ssize_t n = send(s, bytes + done, static_cast<size_t>(len - done), flags);
    if (n > 0) {
      done += static_cast<int>(n);
      note_sent(s, n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && would_block(errno) && wait_for_room(s) == 0) {
      continue;
    } else {
      return -1;
    }
  }
  return done;
}

// sendfile waits in the kernel unless the socket itself does not block, so
// the socket does not block for the call's length.
long plat_send_file(plat_socket s, int fd, int64_t* offset, long count) {
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0) return -1;
  const bool blocking = (flags & O_NONBLOCK) == 0;
  if (blocking && fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  long sent = 0;
  int failure = 0;
  while (sent < count) {
    off_t off = static_cast<off_t>(*offset);
    ssize_t n = sendfile(s, fd, &off, static_cast<size_t>(count - sent));
    if (n > 0) {
      sent += static_cast<long>(n);
      *offset = off;
      note_sent(s, n);
    } else if (n == 0) {
      break;  // the file's end
    } else if (errno == EINTR ||
               (would_block(errno) && wait_for_room(s) == 0)) {
      continue;
    } else {
      failure = errno;
      break;
    }
  }
  if (blocking) fcntl(s, F_SETFL, flags);
  if (failure == 0) return sent;
  errno = failure;
  return -1;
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

int plat_close_socket(plat_socket s) {
  forget_progress(s);
  return close(s);
}
