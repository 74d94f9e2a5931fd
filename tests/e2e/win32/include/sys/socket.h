// Windows test build: the socket names of the unit tests' stand-ins, and
// setsockopt taking any option's address as POSIX's does.
#ifndef TESTS_E2E_WIN32_SYS_SOCKET_H
#define TESTS_E2E_WIN32_SYS_SOCKET_H

#include "tests/support/win32/posix_sockets.h"

inline int setsockopt(SOCKET s, int level, int name, const void* value,
                      int len) {
  return ::setsockopt(s, level, name, static_cast<const char*>(value), len);
}

#endif
