// Sockets over Winsock 2: the IPv4 listener, accepted connections and their
// sends and receives. Windows raises no SIGPIPE, and file bodies go through
// plain sends.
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
  // Linux hands the listener's time-outs on by itself; here they are copied.
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    DWORD ms = 0;
    int size = sizeof ms;
    if (getsockopt(win_socket(s), SOL_SOCKET, option,
                   reinterpret_cast<char*>(&ms), &size) == 0 && ms != 0)
      setsockopt(win_socket(c), SOL_SOCKET, option,
                 reinterpret_cast<const char*>(&ms), sizeof ms);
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

}  // namespace

int plat_set_recv_timeout(plat_socket s, int timeout_ms) {
  return set_timeout(s, SO_RCVTIMEO, timeout_ms);
}

int plat_set_send_timeout(plat_socket s, int timeout_ms) {
  return set_timeout(s, SO_SNDTIMEO, timeout_ms);
}

int plat_send(plat_socket s, const void* buf, int len, int) {
  int n = send(win_socket(s), static_cast<const char*>(buf), len, 0);
  if (n < 0) {
    int err = WSAGetLastError();
    // A peer that took nothing for the whole send time-out gets no more
    // waits.
    if (err == WSAETIMEDOUT) shutdown(win_socket(s), SD_SEND);
    win_set_errno(err);
  }
  return n;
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
  if (closesocket(win_socket(s)) != 0) {
    win_errno_from_wsa();
    return -1;
  }
  return 0;
}
