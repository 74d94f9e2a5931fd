// Windows test build: the POSIX process calls that only POSIX-only cases
// make (the tray under Xvfb, the stand-in browser). They fail here; those
// cases skip on Windows before calling them.
#ifndef TESTS_E2E_WIN32_SYS_WAIT_H
#define TESTS_E2E_WIN32_SYS_WAIT_H

#include <errno.h>
#include <sys/types.h>

#define WNOHANG 1

inline pid_t fork() {
  errno = ENOSYS;
  return -1;
}
inline int kill(pid_t, int) {
  errno = ENOSYS;
  return -1;
}
inline pid_t waitpid(pid_t, int*, int) {
  errno = ECHILD;
  return -1;
}

#endif
