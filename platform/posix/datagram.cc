// Datagram sockets and host addresses: the UDP calls of the SSDP search and
// the lookup behind getLocalAddress.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "platform/platform.h"

plat_socket plat_udp_socket() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return s < 0 ? PLAT_NO_SOCKET : s;
}

int plat_send_to(plat_socket s, const void* buf, int len, const char* address,
                 int port) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) return -1;
  ssize_t n;
  do {
    n = sendto(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int plat_recv_from(plat_socket s, void* buf, int len) {
  sockaddr_in from;
  socklen_t from_len = sizeof from;
  ssize_t n;
  // MSG_TRUNC gives the datagram's real length, so one cut to fit the
  // buffer is seen and refused.
  do {
    n = recvfrom(s, buf, static_cast<size_t>(len), MSG_TRUNC,
                 reinterpret_cast<sockaddr*>(&from), &from_len);
  } while (n < 0 && errno == EINTR);
  if (n > len) {
    errno = EMSGSIZE;
    return -1;
  }
  return static_cast<int>(n);
}

int plat_host_address(const char* name, char* address) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return -1;
  int rc = -1;
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &in->sin_addr, address, 16)) rc = 0;
  freeaddrinfo(found);
  return rc;
}
