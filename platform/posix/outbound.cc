// Outbound connections over BSD sockets: getaddrinfo (reentrant, unlike
// gethostbyname), a non-blocking connect, and receives and sends that try
// at once and poll only when the socket has nothing ready.
#include "platform/outbound.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// 1 ready, PLAT_TIMED_OUT, or -1.
int wait_for(int s, short events, int timeout_ms) {
  pollfd p = {s, events, 0};
  // A negative time-out becomes 0, so poll only checks readiness and returns at once instead of
  // waiting with no limit.
  if (timeout_ms < 0) timeout_ms = 0;
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  return n == 0 ? PLAT_TIMED_OUT : 1;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

plat_socket plat_connect_start(const char* host, int port) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first address found is tried; no service is looked up, so the port is set by hand
  // below.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
    return PLAT_NO_SOCKET;
  sockaddr_in addr;
  memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  addr.sin_port = htons(static_cast<uint16_t>(port));

  // Non-blocking, so connect returns at once with EINPROGRESS and plat_connect_wait finishes the
  // job.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return PLAT_NO_SOCKET;
  // An interrupted connect goes on in the background, as a pending one does.
  int r = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r < 0 && errno != EINPROGRESS && errno != EINTR) {
    close(s);
    return PLAT_NO_SOCKET;
  }
  return s;
}

int plat_connect_wait(plat_socket s, int timeout_ms) {
  int r = wait_for(s, POLLOUT, timeout_ms);
  if (r != 1) return r;
  int err = 0;
  socklen_t len = sizeof err;
  // Writability only says the attempt ended; SO_ERROR tells whether it failed, and getpeername
  // confirms a peer is attached.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
    return -1;
  sockaddr_in peer;
  socklen_t peer_len = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return -1;
  int flags = fcntl(s, F_GETFL);
  // Back to blocking for callers that use plain calls; the within calls below stay non-blocking
  // through MSG_DONTWAIT.
  if (flags < 0 || fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  return 0;
}

int plat_recv_within(plat_socket s, void* buf, int len, int timeout_ms) {
  // At most one wait: try, poll up to timeout_ms, try once more, and report PLAT_TIMED_OUT if
  // still nothing. A return of 0 means the peer closed.
  for (int tries = 0;; tries++) {
    ssize_t n;
    do {
      n = recv(s, buf, static_cast<size_t>(len), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int>(n);
    if (!would_block(errno)) return -1;
    if (tries > 0) return PLAT_TIMED_OUT;
    int r = wait_for(s, POLLIN, timeout_ms);
    if (r != 1) return r;
  }
}

int plat_send_within(plat_socket s, const void* buf, int len, int timeout_ms) {
  for (int tries = 0;; tries++) {
    ssize_t n;
    do {
      // May send fewer than len bytes, so the caller must loop on the count; MSG_NOSIGNAL turns a
      // closed peer into -1 rather than SIGPIPE.
      n = send(s, buf, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int>(n);
    if (!would_block(errno)) return -1;
    if (tries > 0) return PLAT_TIMED_OUT;
    int r = wait_for(s, POLLOUT, timeout_ms);
    if (r != 1) return r;
  }
}
