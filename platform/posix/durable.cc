// Safe saves on POSIX systems: fsync of files and folders, rename over an
// existing name, and link for a second name, with a flushed copy where the
// file system has no links.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace {

// "\" is a separator too, as for every path call of the layer.
std::string native_path(const char* path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

int copy_flushed(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buf[16384];
  int rc = 0;
  for (;;) {
    ssize_t got = read(in, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      rc = -1;
      break;
    }
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = write(out, buf + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        rc = -1;
        break;
      }
      done += put;
    }
    if (rc != 0) break;
  }
  if (rc == 0 && fsync(out) != 0) rc = -1;
  close(in);
  if (close(out) != 0) rc = -1;
  if (rc != 0) unlink(to.c_str());
  return rc;
}

}  // namespace

int plat_sync_file(int fd) { return fsync(fd) == 0 ? 0 : -1; }

int plat_sync_folder(const char* path) {
  int fd = open(native_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = fsync(fd) == 0 ? 0 : -1;
  close(fd);
  return rc;
}

int plat_replace_file(const char* from, const char* to) {
  return rename(native_path(from).c_str(), native_path(to).c_str()) == 0 ? 0
                                                                         : -1;
}

int plat_link_or_copy(const char* from, const char* to) {
  const std::string f = native_path(from), t = native_path(to);
  if (link(f.c_str(), t.c_str()) == 0) return 0;
  if (errno == EEXIST) return -1;
  return copy_flushed(f, t);
}
