// Shared by the files of the Windows backend; nothing outside
// platform/win32/ includes it.
#ifndef PLATFORM_WIN32_WIN32_INTERNAL_H
#define PLATFORM_WIN32_WIN32_INTERNAL_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"

// The layer's handles are ints: Windows keeps handle and socket values in
// 32 bits so that 32-bit and 64-bit processes can share them.
inline SOCKET win_socket(plat_socket s) {
  return s < 0 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<unsigned>(s));
}
inline plat_socket plat_from_socket(SOCKET s) {
  return s == INVALID_SOCKET ? PLAT_NO_SOCKET : static_cast<plat_socket>(s);
}
inline HANDLE win_handle(long h) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}
inline long long_from_handle(HANDLE h) {
  return static_cast<long>(reinterpret_cast<intptr_t>(h));
}

// Sets errno from a Win32 or Winsock error code, so that callers and
// perror see the C library's codes and texts.
void win_set_errno(DWORD error);
// The two common cases: the last Win32 error, the last Winsock error.
inline void win_errno_from_last() { win_set_errno(GetLastError()); }
inline void win_errno_from_wsa() { win_set_errno(WSAGetLastError()); }

// Starts Winsock once for the process, whoever calls first.
void win_ensure_winsock();

// The UTF-8 text as UTF-16, for the wide calls of the user interface.
// Never fails: bytes that are no UTF-8 come out as U+FFFD.
std::wstring win_wide(const char* utf8);

#endif
