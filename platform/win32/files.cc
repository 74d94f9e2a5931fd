// Files and folders over the Win32 file calls and the run-time library's
// descriptors. Windows' own path rules hold: "\" and "/" both separate, a
// drive prefix is real, names are case-blind, a name is found by its short
// 8.3 form too and without the dots and blanks that end it, and
// "\\host\share" names a network location. Files are opened with every
// kind of sharing, so a file being read can still be replaced.
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/win32/win32_internal.h"

namespace {

// The descriptor of a handle opened here, or -1 (errno set).
int open_shared(const char* path, DWORD access, DWORD creation, int crt_flags,
                int64_t* size) {
  HANDLE h = CreateFileA(path, access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    win_errno_from_last();
    return -1;
  }
  if (size) {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(h, &n)) {
      win_errno_from_last();
      CloseHandle(h);
      return -1;
    }
    *size = n.QuadPart;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

bool is_dot_entry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Whether the entry named found bears the path's last part as written,
// letter case aside, as the file system compares it. A pattern's match is
// a match; a name that does not convert counts as another name.
bool found_as_written(const char* path, const char* found) {
  const char* last = path;
  for (const char* p = path; *p; p++) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  // The search's wildcards, the three DOS forms included.
  if (strpbrk(last, "*?<>\"")) return true;
  wchar_t asked[MAX_PATH], entry[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, last, -1, asked, MAX_PATH) ||
      !MultiByteToWideChar(CP_ACP, 0, found, -1, entry, MAX_PATH))
    return false;
  return CompareStringOrdinal(asked, -1, entry, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

int plat_open_read(const char* path, int64_t* size, plat_file_id* id) {
  // No identity: files are not kept open here, so that none stays locked.
  if (id) *id = plat_file_id{};
  // A folder opens only with backup semantics, so it is never a file here.
  return open_shared(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, size);
}

int plat_open_write_trunc(const char* path) {
  return open_shared(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY, nullptr);
}

int plat_open_append(const char* path) {
  // Append-only access: every write lands at the end, whoever else writes.
  return open_shared(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS,
                     _O_WRONLY | _O_APPEND, nullptr);
}

int plat_read(int fd, void* buf, int len) {
  return _read(fd, buf, static_cast<unsigned>(len));
}

int plat_read_at(int fd, void* buf, int len, int64_t offset) {
  // Descriptors are never shared between threads here: seek, then read.
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _read(fd, buf, static_cast<unsigned>(len));
}

int plat_write(int fd, const void* buf, int len) {
  return _write(fd, buf, static_cast<unsigned>(len));
}

int64_t plat_seek(int fd, int64_t offset, int whence) {
  return _lseeki64(fd, offset, whence);
}

int plat_close(int fd) { return _close(fd); }

int plat_stat(const char* path, plat_stat_info* out) {
  struct _stat64 st;
  if (_stat64(path, &st) != 0) return -1;
  out->mode = st.st_mode;
  out->size = st.st_size;
  out->mtime = st.st_mtime;
  return 0;
}

int plat_mkdir(const char* path) { return _mkdir(path) == 0 ? 0 : -1; }

int plat_rmdir(const char* path) { return _rmdir(path) == 0 ? 0 : -1; }

int plat_unlink(const char* path) { return _unlink(path) == 0 ? 0 : -1; }

int plat_rename(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target stays.
  if (!MoveFileExA(from, to, 0)) {
    win_errno_from_last();
    return -1;
  }
  return 0;
}

int plat_access_exists(const char* path, plat_file_id* id) {
  if (id) *id = plat_file_id{};
  return _access(path, 0) == 0 ? 0 : -1;
}

int plat_find_first(const char* path, plat_file_id* id, int* other_name) {
  if (id) *id = plat_file_id{};
  if (other_name) *other_name = 0;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) return PLAT_FOUND_NONE;
  // "." and ".." are the folder and its parent, never a match of a pattern.
  bool have = true;
  while (is_dot_entry(found.cFileName)) {
    if (!FindNextFileA(h, &found)) {
      have = false;
      break;
    }
  }
  FindClose(h);
  if (!have) return PLAT_FOUND_NONE;
  if (other_name) *other_name = !found_as_written(path, found.cFileName);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PLAT_FOUND_DIR
                                                             : PLAT_FOUND_FILE;
}

int plat_part_loses_ending(const char* part, size_t len) {
  return len > 0 && (part[len - 1] == '.' || part[len - 1] == ' ');
}

struct plat_dir {
  HANDLE find;
  WIN32_FIND_DATAA data;
  bool pending;  // data holds a name not handed out yet
};

plat_dir* plat_dir_open(const char* pattern) {
  plat_dir* d = new plat_dir;
  d->find = FindFirstFileA(pattern, &d->data);
  d->pending = d->find != INVALID_HANDLE_VALUE;
  if (!d->pending) {
    // A folder that exists but holds no match is an empty enumeration.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      win_errno_from_last();
      delete d;
      return nullptr;
    }
  }
  return d;
}

const char* plat_dir_next(plat_dir* d) {
  if (d->pending) {
    d->pending = false;
    return d->data.cFileName;
  }
  if (d->find == INVALID_HANDLE_VALUE || !FindNextFileA(d->find, &d->data))
    return nullptr;
  return d->data.cFileName;
}

void plat_dir_close(plat_dir* d) {
  if (d->find != INVALID_HANDLE_VALUE) FindClose(d->find);
  delete d;
}
