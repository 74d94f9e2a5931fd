// Win32 and Winsock error codes turned into the C library's errno values,
// perror with texts for all of them, and UTF-8 texts widened for the
// user-interface calls.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/win32/win32_internal.h"

void win_set_errno(DWORD error) {
  int e;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
      e = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      e = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      e = EEXIST;
      break;
    case ERROR_DIR_NOT_EMPTY:
      e = ENOTEMPTY;
      break;
    case ERROR_DIRECTORY:
      e = ENOTDIR;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      e = ENAMETOOLONG;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      e = ENOSPC;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case WSAENOBUFS:
      e = ENOMEM;
      break;
    case ERROR_INVALID_HANDLE:
    case WSAENOTSOCK:
    case WSAEBADF:
      e = EBADF;
      break;
    case WSAEINTR:
      e = EINTR;
      break;
    case WSAEWOULDBLOCK:
      e = EWOULDBLOCK;
      break;
    case WSAEINPROGRESS:
      e = EINPROGRESS;
      break;
    case WSAETIMEDOUT:
      e = ETIMEDOUT;
      break;
    case WSAEADDRINUSE:
      e = EADDRINUSE;
      break;
    case WSAEADDRNOTAVAIL:
      e = EADDRNOTAVAIL;
      break;
    case WSAECONNREFUSED:
      e = ECONNREFUSED;
      break;
    case WSAECONNRESET:
      e = ECONNRESET;
      break;
    case WSAECONNABORTED:
      e = ECONNABORTED;
      break;
    case WSAENOTCONN:
    case WSAESHUTDOWN:
      e = EPIPE;
      break;
    case WSAEMSGSIZE:
      e = EMSGSIZE;
      break;
    case WSAEACCES:
      e = EACCES;
      break;
    case WSAEINVAL:
    case ERROR_INVALID_PARAMETER:
      e = EINVAL;
      break;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      e = EHOSTUNREACH;
      break;
    default:
      e = EIO;
      break;
  }
  errno = e;
}

namespace {

// The run-time library knows texts for its own codes only; the socket
// codes it says nothing of are named here as the C library of POSIX names
// them.
const char* socket_error_text(int e) {
  switch (e) {
    case EWOULDBLOCK: return "Resource temporarily unavailable";
    case EINPROGRESS: return "Operation now in progress";
    case ETIMEDOUT: return "Connection timed out";
    case EADDRINUSE: return "Address already in use";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case ECONNREFUSED: return "Connection refused";
    case ECONNRESET: return "Connection reset by peer";
    case ECONNABORTED: return "Software caused connection abort";
    case ENOTCONN: return "Transport endpoint is not connected";
    case EMSGSIZE: return "Message too long";
    case EHOSTUNREACH: return "No route to host";
  }
  return nullptr;
}

}  // namespace

// Takes the place of the run-time library's perror (whose texts for the
// socket codes read "Unknown error"), so that start-up failures read as
// the same tag and text on both platforms.
extern "C" void perror(const char* tag) {
  int e = errno;
  const char* text = socket_error_text(e);
  if (!text) text = strerror(e);
  if (tag && *tag) {
    fprintf(stderr, "%s: %s\n", tag, text);
  } else {
    fprintf(stderr, "%s\n", text);
  }
}

std::wstring win_wide(const char* utf8) {
  if (!utf8 || !*utf8) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}
