// Process services: program path, current folder, host name, standard
// descriptors, the stop signals, child commands and the immediate exit.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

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
  // A closed terminal stops the server as Ctrl-C does, so the databases
  // are saved rather than lost with the process.
  sigaddset(&set, SIGHUP);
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

namespace {

const int COMMAND_POLL_MS = 100;

// Waits for the child, looking at the give-up time every COMMAND_POLL_MS
// through a descriptor of the process (an exit wakes the wait at once).
// 0 with *status, or -1 once the child was killed for the give-up time or
// the wait failed.
int wait_or_give_up(pid_t pid, const std::atomic<int64_t>* give_up_at_ms,
                    int* status) {
  int pidfd = give_up_at_ms
                  ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0))
                  : -1;
  for (;;) {
    pid_t done = waitpid(pid, status, give_up_at_ms ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      if (pidfd >= 0) close(pidfd);
      return -1;
    }
    if (done != 0) continue;  // interrupted
    int64_t at = give_up_at_ms->load(std::memory_order_relaxed);
    if (at != 0 && plat_monotonic_ms() >= at) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
      }
      if (pidfd >= 0) close(pidfd);
      return -1;
    }
    if (pidfd >= 0) {
      pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, COMMAND_POLL_MS);
    } else {
      plat_sleep_ms(COMMAND_POLL_MS / 10);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return 0;
}

}  // namespace

int plat_run_command(const char* command, const char* folder,
                     const std::atomic<int64_t>* give_up_at_ms) {
  char dir[4096];
  size_t n = strlen(folder);
  if (n >= sizeof dir) return -1;
  for (size_t i = 0; i <= n; i++) dir[i] = folder[i] == '\\' ? '/' : folder[i];
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The folder is the child's alone: other page runs keep theirs. Only the
  // standard descriptors pass on, so a command left running in the
  // background holds no client connection open.
  bool ok =
      (n == 0 || posix_spawn_file_actions_addchdir_np(&actions, dir) == 0) &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  // The server ignores SIGPIPE and holds the stop signals; a command must
  // see neither.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  // A group of its own, so that giving up ends whatever it started too.
  ok = ok && posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
       posix_spawnattr_setsigmask(&attr, &none) == 0 &&
       posix_spawnattr_setpgroup(&attr, 0) == 0 &&
       posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF |
                                           POSIX_SPAWN_SETSIGMASK |
                                           POSIX_SPAWN_SETPGROUP) == 0;
  pid_t pid = -1;
  if (ok) {
    // posix_spawn copies the arguments and never writes them.
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>(command), nullptr};
    ok = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (!ok) return -1;
  int status = 0;
  if (wait_or_give_up(pid, give_up_at_ms, &status) != 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
