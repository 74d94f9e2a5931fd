// Sockets over Winsock 2: the IPv4 listener, accepted connections and their
// sends and receives, sends waiting on what the peer takes. Windows raises
// no SIGPIPE, and file bodies go through plain sends.
#include <errno.h>
#include <string.h>

#include <mutex>

#include "platform/win32/win32_internal.h"

// Every socket call of the layer works before the server's own start-up
// call too (tests, the start-up page's lookups).
void win_ensure_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

namespace {

// The system's buffer for the sends of a connection with a send time-out.
// Windows tells a program nothing of what its peer has acknowledged (Wine
// has no SIO_TCP_INFO, and Windows only from 10 on), so the buffer is kept
// small enough that bytes it takes are bytes the peer has nearly taken
// too, and unlike the buffer Windows sizes itself, it does not grow while
// the peer takes nothing. Large enough for a local network's speed.
const int SEND_BUFFER_BYTES = 262144;

// When the peer of the connection this thread sends to last made room,
// that is, when the system last took bytes for it. A connection is served
// on one thread from its accept to its close, so one record a thread
// serves; a send to another socket starts it afresh.
struct send_progress {
  plat_socket socket = PLAT_NO_SOCKET;
  int64_t took_ms = 0;
};
thread_local send_progress progress;

void note_taken(plat_socket s) {
  progress.socket = s;
  progress.took_ms = plat_monotonic_ms();
}

void forget_progress(plat_socket s) {
  if (progress.socket == s) progress.socket = PLAT_NO_SOCKET;
}

void bound_send_buffer(SOCKET s) {
  int bytes = SEND_BUFFER_BYTES;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
             sizeof bytes);
}

// Child processes must not keep a connection open.
plat_socket keep_out_of_children(SOCKET s) {
  if (s == INVALID_SOCKET) {
    win_errno_from_wsa();
    return PLAT_NO_SOCKET;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return plat_from_socket(s);
}

}  // namespace

int plat_socket_startup() {
  WSADATA data;
  int rc = WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) {
    win_set_errno(rc);
    return -1;
  }
  return 0;
}

void plat_socket_cleanup() { WSACleanup(); }

plat_socket plat_tcp_socket() {
  win_ensure_winsock();
  return keep_out_of_children(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

// Windows' SO_REUSEADDR lets any other program bind the same port and take
// its connections; the exclusive form keeps the port ours, and Windows
// rebinds a port in TIME_WAIT without either option.
int plat_set_reuse_addr(plat_socket s) {
  BOOL on = TRUE;
  if (setsockopt(win_socket(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    win_errno_from_wsa();
    return -1;
  }
  return 0;
}

int plat_bind_any(plat_socket s, int port) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (bind(win_socket(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) !=
      0) {
    win_errno_from_wsa();
    return -1;
  }
  return 0;
}

int plat_listen(plat_socket s, int backlog) {
  if (listen(win_socket(s), backlog) != 0) {
    win_errno_from_wsa();
    return -1;
  }
  return 0;
}

plat_socket plat_accept(plat_socket s) {
  plat_socket c = keep_out_of_children(accept(win_socket(s), nullptr, nullptr));
  if (c == PLAT_NO_SOCKET) return c;
  forget_progress(c);  // the number may be a closed connection's
  // Linux hands the listener's time-outs on by itself; here they are copied.
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    DWORD ms = 0;
    int size = sizeof ms;
    if (getsockopt(win_socket(s), SOL_SOCKET, option,
                   reinterpret_cast<char*>(&ms), &size) != 0 || ms == 0)
      continue;
    setsockopt(win_socket(c), SOL_SOCKET, option,
               reinterpret_cast<const char*>(&ms), sizeof ms);
    if (option == SO_SNDTIMEO) bound_send_buffer(win_socket(c));
  }
  return c;
}

int plat_recv(plat_socket s, void* buf, int len) {
  int n = recv(win_socket(s), static_cast<char*>(buf), len, 0);
  if (n < 0) win_errno_from_wsa();
  return n;
}

int plat_recv_peek(plat_socket s, void* buf, int len) {
  int n = recv(win_socket(s), static_cast<char*>(buf), len, MSG_PEEK);
  if (n < 0) win_errno_from_wsa();
  return n;
}

namespace {

int set_timeout(plat_socket s, int option, int timeout_ms) {
  DWORD ms = static_cast<DWORD>(timeout_ms < 1 ? 1 : timeout_ms);
  if (setsockopt(win_socket(s), SOL_SOCKET, option,
                 reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
    win_errno_from_wsa();
    return -1;
  }
  return 0;
}

// The send time-out kept on the socket; 0 when it has none.
int64_t send_timeout_ms(SOCKET s) {
  DWORD ms = 0;
  int size = sizeof ms;
  if (getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&ms),
                 &size) != 0)
    return 0;
  return ms;
}

int set_blocking(SOCKET s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) == 0) return 0;
  win_errno_from_wsa();
  return -1;
}

// How long one wait for room lasts at most. Under Wine a socket shows
// room only once a third of its buffer is free, so a peer that takes a
// little at a time would show none for long; after each short wait the
// send is tried again, and takes what little room there is.
const int TRY_EVERY_MS = 250;

// Waits a while for room. 0 when the send may be tried again, -1 on
// failure, or -1 with ETIMEDOUT once the system took nothing for the send
// time-out, and then the socket sends no more, so later sends fail at once.
int wait_for_room(plat_socket ps) {
  SOCKET s = win_socket(ps);
  if (progress.socket != ps) note_taken(ps);
  const int64_t timeout_ms = send_timeout_ms(s);
  int64_t wait_ms = TRY_EVERY_MS;
  if (timeout_ms > 0) {
    const int64_t left = progress.took_ms + timeout_ms - plat_monotonic_ms();
    if (left <= 0) {
      shutdown(s, SD_SEND);
      errno = ETIMEDOUT;
      return -1;
    }
    if (left < wait_ms) wait_ms = left;
  }
  fd_set room, failed;
  FD_ZERO(&room);
  FD_ZERO(&failed);
  FD_SET(s, &room);
  FD_SET(s, &failed);
  timeval tv;
  tv.tv_sec = 0;
  tv.tv_usec = static_cast<long>(wait_ms) * 1000;
  int n = select(0, nullptr, &room, &failed, &tv);
  if (n < 0) {
    win_errno_from_wsa();
    return -1;
  }
  if (n > 0 && !FD_ISSET(s, &room)) {
    errno = ECONNRESET;
    return -1;
  }
  return 0;
}

}  // namespace

int plat_set_recv_timeout(plat_socket s, int timeout_ms) {
  return set_timeout(s, SO_RCVTIMEO, timeout_ms);
}

// Kept as the socket's own send time-out, which plat_accept hands on; no
// send below blocks on it.
int plat_set_send_timeout(plat_socket s, int timeout_ms) {
  if (set_timeout(s, SO_SNDTIMEO, timeout_ms) != 0) return -1;
  bound_send_buffer(win_socket(s));
  return 0;
}

// The socket does not block for the call's length: a blocking send would
// wait for all its bytes, however long the peer takes.
int plat_send(plat_socket ps, const void* buf, int len, int) {
  SOCKET s = win_socket(ps);
  if (set_blocking(s, false) != 0) return -1;
  const char* bytes = static_cast<const char*>(buf);
  int done = 0;
  int err = 0;
  while (done < len) {
    int n = send(s, bytes + done, len - done, 0);
    if (n > 0) {
      done += n;
      note_taken(ps);
      continue;
    }
    err = n < 0 ? WSAGetLastError() : WSAECONNRESET;
    if (err == WSAEWOULDBLOCK) {
      err = 0;  // the wait sets errno when it fails
      if (wait_for_room(ps) == 0) continue;
    }
    break;
  }
  set_blocking(s, true);
  if (done == len) return done;
  if (err != 0) win_set_errno(err);
  return -1;
}

long plat_send_file(plat_socket, int, int64_t*, long) {
  // The caller sends the file through plat_send instead.
  errno = ENOSYS;
  return -1;
}

int plat_shutdown_both(plat_socket s) {
  if (shutdown(win_socket(s), SD_BOTH) != 0) {
    win_errno_from_wsa();
    return -1;
  }
  return 0;
}

namespace {

int address_text(const sockaddr_in& addr, char* address, int* port) {
  if (addr.sin_family != AF_INET ||
      !inet_ntop(AF_INET, &addr.sin_addr, address, 16))
    return -1;
  *port = ntohs(addr.sin_port);
  return 0;
}

}  // namespace

int plat_local_address(plat_socket s, char* address, int* port) {
  sockaddr_in addr = {};
  int len = sizeof addr;
  if (getsockname(win_socket(s), reinterpret_cast<sockaddr*>(&addr), &len) !=
      0)
    return -1;
  return address_text(addr, address, port);
}

int plat_peer_address(plat_socket s, char* address, int* port) {
  sockaddr_in addr = {};
  int len = sizeof addr;
  if (getpeername(win_socket(s), reinterpret_cast<sockaddr*>(&addr), &len) !=
      0)
    return -1;
  return address_text(addr, address, port);
}

int plat_close_socket(plat_socket s) {
  forget_progress(s);
  if (closesocket(win_socket(s)) != 0) {
    win_errno_from_wsa();
    return -1;
  }
  return 0;
}
