// Datagram sockets and host addresses over Winsock: the UDP calls of the
// SSDP search and the lookup behind getLocalAddress.
#include <errno.h>
#include <string.h>

#include "platform/win32/win32_internal.h"

plat_socket plat_udp_socket() {
  win_ensure_winsock();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    win_errno_from_wsa();
    return PLAT_NO_SOCKET;
  }
  // Clearing the inherit flag keeps a child process from holding this socket open.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return plat_from_socket(s);
}

int plat_send_to(plat_socket s, const void* buf, int len, const char* address,
                 int port) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  // inet_pton gives 1 only for a dotted IPv4 literal, so a host name or malformed text returns -1
  // without sending and without setting errno.
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) return -1;
  int n = sendto(win_socket(s), static_cast<const char*>(buf), len, 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (n < 0) win_errno_from_wsa();
  return n;
}

int plat_recv_from(plat_socket s, void* buf, int len) {
  // The sender's address is filled in here but never returned to the caller.
  sockaddr_in from;
  int from_len = sizeof from;
  // Windows fails a datagram longer than the buffer with WSAEMSGSIZE.
  int n = recvfrom(win_socket(s), static_cast<char*>(buf), len, 0,
                   reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) win_errno_from_wsa();
  return n;
}

int plat_host_address(const char* name, char* address) {
  win_ensure_winsock();
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Only the first IPv4 result is used, and a failed lookup returns -1 without setting errno.
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return -1;
  int rc = -1;
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &in->sin_addr, address, 16)) rc = 0;
  freeaddrinfo(found);
  return rc;
}
