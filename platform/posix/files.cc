// Files and folders over POSIX calls, keeping the Windows path rules that
// pages can see: "\" is a separator, and a path that begins with two
// separators names a network location, which is never found here.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

const int NATIVE_PATH_MAX = 4096;

// A path as this system's calls want it. ok is false (errno set) for a
// network path or one too long.
struct native_path {
  char buf[NATIVE_PATH_MAX];
  bool ok;

  explicit native_path(const char* path) : ok(false) {
    size_t n = strlen(path);
    if (n >= sizeof buf) {
      errno = ENAMETOOLONG;
      buf[0] = '\0';
      return;
    }
    for (size_t i = 0; i <= n; i++) buf[i] = path[i] == '\\' ? '/' : path[i];
    if (buf[0] == '/' && buf[1] == '/') {
      errno = ENOENT;
      return;
    }
    ok = true;
  }
};

bool has_wildcard(const char* s) { return strpbrk(s, "*?") != nullptr; }

void take_id(const struct stat& st, plat_file_id* id) {
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  id->size = st.st_size;
  id->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                 st.st_mtim.tv_nsec;
  id->ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                 st.st_ctim.tv_nsec;
  id->known = 1;
}

void no_id(plat_file_id* id) {
  if (id) *id = plat_file_id{};
}

// The root folder is never found by the file search, however it is named.
bool is_root_folder(const struct stat& st) {
  static struct stat root;
  static bool have_root = stat("/", &root) == 0;
  return have_root && st.st_dev == root.st_dev && st.st_ino == root.st_ino;
}

// Windows wildcards: "*" any run of bytes, "?" any one byte, every other
// byte itself ("[" included). Backtracks only to the last "*", so the cost
// is at most the product of the two lengths.
bool wildcard_match(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      pattern++;
      name++;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == '\0';
}

// The first name in byte order of the one folder that matches the pattern,
// joined to the folder into out. "." and ".." never match, so a pattern
// stays in its folder.
bool first_match(const char* folder, const char* pattern,
                 char (&out)[NATIVE_PATH_MAX]) {
  DIR* dir = opendir(folder);
  if (!dir) return false;
  char best[NAME_MAX + 1] = "";
  bool have = false;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!wildcard_match(pattern, e->d_name)) continue;
    if (have && strcmp(e->d_name, best) >= 0) continue;
    strcpy(best, e->d_name);
    have = true;
  }
  closedir(dir);
  if (!have) return false;
  int n = snprintf(out, sizeof out, "%s/%s", strcmp(folder, "/") ? folder : "",
                   best);
  return n > 0 && n < static_cast<int>(sizeof out);
}

}  // namespace

int plat_open_read(const char* path, int64_t* size, plat_file_id* id) {
  no_id(id);
  native_path p(path);
  if (!p.ok) return -1;
  int fd = open(p.buf, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  if (size) *size = st.st_size;
  if (id) take_id(st, id);
  return fd;
}

int plat_open_write_trunc(const char* path) {
  native_path p(path);
  if (!p.ok) return -1;
  return open(p.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

int plat_read(int fd, void* buf, int len) {
  ssize_t n;
  do {
    n = read(fd, buf, static_cast<size_t>(len));
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int plat_read_at(int fd, void* buf, int len, int64_t offset) {
  ssize_t n;
  do {
    n = pread(fd, buf, static_cast<size_t>(len), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int plat_write(int fd, const void* buf, int len) {
  ssize_t n;
  do {
    n = write(fd, buf, static_cast<size_t>(len));
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int64_t plat_seek(int fd, int64_t offset, int whence) {
  return lseek(fd, static_cast<off_t>(offset), whence);
}

int plat_close(int fd) { return close(fd); }

int plat_stat(const char* path, plat_stat_info* out) {
  native_path p(path);
  struct stat st;
  if (!p.ok || stat(p.buf, &st) != 0) return -1;
  out->mode = st.st_mode;
  out->size = st.st_size;
  out->mtime = st.st_mtime;
  return 0;
}

int plat_mkdir(const char* path) {
  native_path p(path);
  return p.ok && mkdir(p.buf, 0777) == 0 ? 0 : -1;
}

int plat_rmdir(const char* path) {
  native_path p(path);
  return p.ok && rmdir(p.buf) == 0 ? 0 : -1;
}

int plat_unlink(const char* path) {
  native_path p(path);
  return p.ok && unlink(p.buf) == 0 ? 0 : -1;
}

int plat_rename(const char* from, const char* to) {
  native_path a(from), b(to);
  // As on Windows, an existing target is never replaced.
  return a.ok && b.ok &&
                 renameat2(AT_FDCWD, a.buf, AT_FDCWD, b.buf, RENAME_NOREPLACE) == 0
             ? 0
             : -1;
}

int plat_open_append(const char* path) {
  native_path p(path);
  if (!p.ok) return -1;
  return open(p.buf, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int plat_access_exists(const char* path, plat_file_id* id) {
  no_id(id);
  native_path p(path);
  if (!p.ok) return -1;
  if (!id) return access(p.buf, F_OK) == 0 ? 0 : -1;
  // Existence as access(F_OK) sees it, with the identity in the same call.
  struct stat st;
  if (stat(p.buf, &st) != 0) return -1;
  take_id(st, id);
  return 0;
}

int plat_find_first(const char* path, plat_file_id* id, int* other_name) {
  no_id(id);
  // Names here are exact: no short forms, no endings dropped.
  if (other_name) *other_name = 0;
  native_path p(path);
  size_t n = strlen(p.buf);
  if (!p.ok || n == 0 || p.buf[n - 1] == '/') return PLAT_FOUND_NONE;
  char* slash = strrchr(p.buf, '/');
  const char* name = slash ? slash + 1 : p.buf;
  char found[NATIVE_PATH_MAX];
  if (!has_wildcard(name)) {
    strcpy(found, p.buf);
  } else {
    // As the Windows search: wildcards count in the last part only, and a
    // folder name that holds one names no folder.
    if (slash) *slash = '\0';
    const char* folder = !slash ? "." : slash == p.buf ? "/" : p.buf;
    if (has_wildcard(folder) || !first_match(folder, name, found))
      return PLAT_FOUND_NONE;
  }
  struct stat st;
  if (stat(found, &st) != 0) return PLAT_FOUND_NONE;
  if (!S_ISDIR(st.st_mode)) {
    if (id && !has_wildcard(name)) take_id(st, id);
    return PLAT_FOUND_FILE;
  }
  return is_root_folder(st) ? PLAT_FOUND_NONE : PLAT_FOUND_DIR;
}

int plat_part_loses_ending(const char*, size_t) { return 0; }

struct plat_dir {
  DIR* dir;
  char pattern[NAME_MAX + 1];
};

plat_dir* plat_dir_open(const char* pattern) {
  native_path p(pattern);
  if (!p.ok) return nullptr;
  char* slash = strrchr(p.buf, '/');
  const char* name_pattern = slash ? slash + 1 : p.buf;
  if (strlen(name_pattern) > NAME_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  plat_dir* d = new plat_dir;
  strcpy(d->pattern, name_pattern);
  const char* folder = ".";
  if (slash == p.buf) {
    folder = "/";
  } else if (slash) {
    *slash = '\0';
    folder = p.buf;
  }
  d->dir = opendir(folder);
  if (!d->dir) {
    delete d;
    return nullptr;
  }
  return d;
}

const char* plat_dir_next(plat_dir* d) {
  while (dirent* e = readdir(d->dir)) {
    if (wildcard_match(d->pattern, e->d_name)) return e->d_name;
  }
  return nullptr;
}

void plat_dir_close(plat_dir* d) {
  closedir(d->dir);
  delete d;
}
