// Process services: program path, current folder, host name, standard
// descriptors, the stop signals and the immediate exit.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"

int plat_program_path(char* buf, int size) {
  if (size < 1) return -1;
  ssize_t n = readlink("/proc/self/exe", buf, static_cast<size_t>(size - 1));
  if (n < 0) {
    buf[0] = '\0';
    return -1;
  }
  buf[n] = '\0';
  return static_cast<int>(n);
}

int plat_set_current_dir(const char* path) {
  return chdir(path) == 0 ? 0 : -1;
}

int plat_host_name(char* buf, int size) {
  return gethostname(buf, static_cast<size_t>(size)) == 0 ? 0 : -1;
}

void plat_guard_std_descriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
}

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void plat_init_signals() {
  signal(SIGPIPE, SIG_IGN);
  // Held in every thread started from here on; only plat_wait_stop_signal
  // takes them, so the orderly stop runs outside any signal handler.
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void plat_wait_stop_signal() {
  sigset_t set = stop_signals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

void plat_exit_now(int code) { _exit(code); }
