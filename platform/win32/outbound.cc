// Outbound connections over Winsock: getaddrinfo, a non-blocking connect
// watched with select, and receives and sends that try at once without
// blocking and wait with select only when the socket has nothing ready.
#include "platform/outbound.h"

#include <errno.h>
#include <string.h>

#include "platform/win32/win32_internal.h"

namespace {

// 1 ready, PLAT_TIMED_OUT, or -1. A failed connect shows in the error set.
int wait_for(SOCKET s, bool for_write, int timeout_ms) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  // A negative time-out becomes 0, so select polls once. For 2500 ms, tv is 2 s and 500000 us.
  if (timeout_ms < 0) timeout_ms = 0;
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  // Winsock ignores the first argument. A failed non-blocking connect shows in the exception set,
  // not the write set.
  int n = select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr,
                 &failed, &tv);
  if (n < 0) {
    win_errno_from_wsa();
    return -1;
  }
  if (n == 0) return PLAT_TIMED_OUT;
  // The socket is in the failed set but not the ready set. The caller gets -1 with errno left
  // unset.
  return FD_ISSET(s, &failed) && !FD_ISSET(s, &ready) ? -1 : 1;
}

int set_blocking(SOCKET s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonblocking) == 0 ? 0 : -1;
}

// One non-blocking try of recv or send: the bytes, -1 on failure, or
// PLAT_TIMED_OUT when it would have blocked.
int try_once(SOCKET s, bool is_send, void* buf, int len) {
  if (set_blocking(s, false) != 0) return -1;
  int n = is_send ? send(s, static_cast<const char*>(buf), len, 0)
                  : recv(s, static_cast<char*>(buf), len, 0);
  // The error is read before set_blocking, whose ioctlsocket call may overwrite the last Winsock
  // error.
  int err = n < 0 ? WSAGetLastError() : 0;
  set_blocking(s, true);
  if (n >= 0) return n;
  if (err == WSAEWOULDBLOCK) return PLAT_TIMED_OUT;
  win_set_errno(err);
  return -1;
}

int transfer_within(plat_socket ps, bool is_send, void* buf, int len,
                    int timeout_ms) {
  SOCKET s = win_socket(ps);
  // There are at most two tries: one at once, then one after a single wait. A second would-block
  // comes back as PLAT_TIMED_OUT, so one call waits no longer than timeout_ms.
  for (int tries = 0;; tries++) {
    int n = try_once(s, is_send, buf, len);
    if (n != PLAT_TIMED_OUT || tries > 0) return n;
    int r = wait_for(s, is_send, timeout_ms);
    if (r != 1) return r;
  }
}

}  // namespace

plat_socket plat_connect_start(const char* host, int port) {
  win_ensure_winsock();
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
    return PLAT_NO_SOCKET;
  sockaddr_in addr;
  memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  addr.sin_port = htons(static_cast<u_short>(port));

  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return PLAT_NO_SOCKET;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (set_blocking(s, false) != 0) {
    closesocket(s);
    return PLAT_NO_SOCKET;
  }
  // WSAEWOULDBLOCK means the connect is still under way. plat_connect_wait must follow before any
  // transfer.
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    closesocket(s);
    return PLAT_NO_SOCKET;
  }
  return plat_from_socket(s);
}

int plat_connect_wait(plat_socket ps, int timeout_ms) {
  SOCKET s = win_socket(ps);
  int r = wait_for(s, true, timeout_ms);
  if (r != 1) return r;
  int err = 0;
  int len = sizeof err;
  // A non-zero SO_ERROR, such as a refused connection, returns -1 without setting errno.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                 &len) != 0 ||
      err != 0)
    return -1;
  sockaddr_in peer;
  int peer_len = sizeof peer;
  // getpeername succeeds only on a connected socket, which confirms the connect finished.
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return -1;
  // Blocking mode is restored here; each later transfer turns it off only for its own try.
  return set_blocking(s, true);
}

int plat_recv_within(plat_socket s, void* buf, int len, int timeout_ms) {
  return transfer_within(s, false, buf, len, timeout_ms);
}

int plat_send_within(plat_socket s, const void* buf, int len, int timeout_ms) {
  // The buffer is only handed on to send, which reads it.
  return transfer_within(s, true, const_cast<void*>(buf), len, timeout_ms);
}
