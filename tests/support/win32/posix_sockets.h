// Test support on Windows: the socket names the tests use, over Winsock.
// Reached through the stand-ins of <sys/socket.h>, <netinet/in.h>,
// <arpa/inet.h>, <poll.h> and <netdb.h> in include/. A socket closes
// through close() as a descriptor does (posix_compat.cc).
#ifndef TESTS_SUPPORT_WIN32_POSIX_SOCKETS_H
#define TESTS_SUPPORT_WIN32_POSIX_SOCKETS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOGDI
#define NOGDI
#endif
// The system's DOUBLE type would take the name of a value kind.
#define DOUBLE windows_DOUBLE
#include <winsock2.h>
#include <ws2tcpip.h>
#undef DOUBLE

#ifdef __cplusplus
extern "C" {
#endif

// Windows raises no SIGPIPE; the socket calls take these flags.
#define MSG_NOSIGNAL 0
#define SHUT_RD SD_RECEIVE
#define SHUT_WR SD_SEND
#define SHUT_RDWR SD_BOTH
#define SOCK_NONBLOCK 0x10000000
#define SOCK_CLOEXEC 0x20000000

// socket() with the flags SOCK_NONBLOCK and SOCK_CLOEXEC.
int compat_socket(int domain, int type, int protocol);
#define socket(domain, type, protocol) compat_socket(domain, type, protocol)
int accept4(int s, struct sockaddr* addr, int* len, int flags);
// A loopback TCP pair stands in for the local stream pair; other kinds of
// pair fail.
int socketpair(int domain, int type, int protocol, int fds[2]);
#define poll(fds, n, timeout_ms) WSAPoll(fds, n, timeout_ms)

#ifdef __cplusplus
}
#endif

#endif
