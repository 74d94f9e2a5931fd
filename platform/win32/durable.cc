// Safe saves on Windows: FlushFileBuffers, MoveFileExA replacing the
// target in one step, and hard links for a second name, with a flushed copy
// where the file system has none.
#include "platform/win32/win32_internal.h"

#include <errno.h>
#include <io.h>

namespace {

int flush_handle(HANDLE h) {
  if (!FlushFileBuffers(h)) {
    win_errno_from_last();
    return -1;
  }
  return 0;
}

int copy_flushed(const char* from, const char* to) {
  // The copy fails when to exists.
  if (!CopyFileA(from, to, TRUE)) {
    win_errno_from_last();
    return -1;
  }
  HANDLE h = CreateFileA(to, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  int rc = h == INVALID_HANDLE_VALUE ? -1 : flush_handle(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (rc != 0) DeleteFileA(to);
  return rc;
}

}  // namespace

int plat_sync_file(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  return flush_handle(h);
}

// NTFS journals its folder entries with the rename itself.
int plat_sync_folder(const char*) { return 0; }

int plat_replace_file(const char* from, const char* to) {
  if (!MoveFileExA(from, to,
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    win_errno_from_last();
    return -1;
  }
  return 0;
}

int plat_link_or_copy(const char* from, const char* to) {
  if (CreateHardLinkA(to, from, nullptr)) return 0;
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
    errno = EEXIST;
    return -1;
  }
  return copy_flushed(from, to);
}
