// Desktop services: the single-instance lock, the program's own listening
// port and the browser launch. The tray and its loop are in ui.cc.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

extern char** environ;

namespace {

bool is_set(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

// The user's runtime folder is private to the user; /tmp is shared, so a
// file there must be ours and no link.
std::string lock_path(const char* name) {
  if (is_set("VARNEL_INSTANCE_LOCK")) return getenv("VARNEL_INSTANCE_LOCK");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && *runtime && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == getuid())
    return std::string(runtime) + "/" + name + ".lock";
  return "/tmp/" + std::string(name) + "-" + std::to_string(getuid()) +
         ".lock";
}

bool on_path(const char* program) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::string all(path);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (!dir.empty() &&
        access((dir + "/" + program).c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int plat_instance_lock(const char* name, plat_instance* lock) {
  lock->fd = -1;
  std::string path = lock_path(name);
  snprintf(lock->path, sizeof lock->path, "%s", path.c_str());
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    errno = EPERM;  // not a plain file of this user's
    return -1;
  }
  // flock belongs to the open file: the system drops it with the last
  // descriptor, so a crashed instance never leaves the name taken.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? PLAT_INSTANCE_TAKEN : -1;
  }
  lock->fd = fd;
  return PLAT_INSTANCE_OWNED;
}

void plat_instance_unlock(plat_instance* lock) {
  if (lock->fd < 0) return;
  close(lock->fd);
  lock->fd = -1;
}

int plat_own_listening_port() {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  int port = -1;
  while (dirent* e = readdir(fds)) {
    char* end;
    long fd = strtol(e->d_name, &end, 10);
    if (*end || end == e->d_name || fd == dirfd(fds)) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening,
                   &len) != 0 ||
        !listening)
      continue;
    sockaddr_in addr = {};
    len = sizeof addr;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr),
                    &len) == 0 &&
        addr.sin_family == AF_INET) {
      port = ntohs(addr.sin_port);
      break;
    }
  }
  closedir(fds);
  return port;
}

int plat_open_browser(const char* url) {
  if (is_set("VARNEL_NO_BROWSER")) return -1;
  if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) return -1;
  if (!on_path("xdg-open")) return -1;
  // The shell puts xdg-open in the background and ends at once, so nothing
  // waits for the browser; the URL goes in as an argument, never as script.
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                  const_cast<char*>("xdg-open \"$1\" >/dev/null 2>&1 &"),
                  const_cast<char*>("sh"), const_cast<char*>(url), nullptr};
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
