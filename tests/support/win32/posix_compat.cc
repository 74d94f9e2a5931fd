// Test support on Windows: the POSIX stand-ins of posix_compat.h.
#include "tests/support/win32/posix_compat.h"
#include "tests/support/win32/posix_sockets.h"

#include <stdio.h>
#include <string.h>

#include <random>

#undef socket

namespace {
// Files open in binary mode by default, as every file does on POSIX.
const int binary_mode = (_fmode = _O_BINARY);
}  // namespace

extern "C" {

// A descriptor of the run-time library closes as one; anything else is
// taken for a socket.
int close(int fd) {
  // _get_osfhandle gives -1 for a number the run-time library does not know as a descriptor, so
  // that number goes to closesocket as a socket handle; a Winsock failure becomes -1, as POSIX
  // close reports it.
  if (_get_osfhandle(fd) != -1) return _close(fd);
  return closesocket(static_cast<SOCKET>(fd)) == 0 ? 0 : -1;
}

int compat_socket(int domain, int type, int protocol) {
  // Winsock needs WSAStartup before any socket call; the static local's initializer runs it once,
  // on the first socket made through compat_socket.
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  // The two POSIX flag bits are masked off before Winsock sees the type; SOCK_CLOEXEC then has no
  // effect, and SOCK_NONBLOCK is applied afterwards through FIONBIO.
  SOCKET s = ::socket(domain, type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC), protocol);
  if (s == INVALID_SOCKET) return -1;
  if (type & SOCK_NONBLOCK) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
  }
  return static_cast<int>(s);
}

// The flags argument is not used; a failed accept is reported as -1, as on POSIX.
int accept4(int s, struct sockaddr* addr, int* len, int) {
  SOCKET c = accept(static_cast<SOCKET>(s), addr, len);
  return c == INVALID_SOCKET ? -1 : static_cast<int>(c);
}

int socketpair(int domain, int type, int, int fds[2]) {
  if (domain != AF_UNIX || (type & ~SOCK_CLOEXEC) != SOCK_STREAM) {
    errno = EPROTONOSUPPORT;
    return -1;
  }
  // The pair is built from a loopback listener on port 0: getsockname reports the port the system
  // chose, a connects to it, and the accepted socket becomes b.
  int listener = compat_socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  int a = -1, b = -1;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    a = compat_socket(AF_INET, SOCK_STREAM, 0);
    if (a >= 0 &&
        connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      SOCKET c = accept(listener, nullptr, nullptr);
      b = c == INVALID_SOCKET ? -1 : static_cast<int>(c);
    }
  }
  // The listener is closed on every path once b is accepted or a step has failed; if either end is
  // missing, a is closed too and the call fails.
  closesocket(listener);
  if (a < 0 || b < 0) {
    if (a >= 0) closesocket(a);
    return -1;
  }
  // Small writes go out at once, as on a local pair.
  BOOL on = TRUE;
  setsockopt(a, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), sizeof on);
  setsockopt(b, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), sizeof on);
  fds[0] = a;
  fds[1] = b;
  return 0;
}

int setenv(const char* name, const char* value, int overwrite) {
  // With overwrite zero an existing variable is kept and success is still reported, as POSIX
  // setenv does.
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// _putenv_s with an empty value removes the variable from the environment.
int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

char* mkdtemp(char* pattern) {
  size_t n = strlen(pattern);
  // Only a pattern ending in six X's is accepted; "dir/aXXXXX", for example, fails with EINVAL.
  if (n < 6 || strcmp(pattern + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // Each try draws six characters from the 36 letters and digits; a name that exists already is
  // retried, up to 100 times, while any other mkdir error ends the call at once with errno kept.
  for (int tries = 0; tries < 100; tries++) {
    for (size_t i = n - 6; i < n; i++) pattern[i] = letters[random() % 36];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // extern "C"
