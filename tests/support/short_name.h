// Test support: the short 8.3 name that Windows gives a file, for the
// cases that ask for a file by it.
#ifndef TESTS_SUPPORT_SHORT_NAME_H
#define TESTS_SUPPORT_SHORT_NAME_H

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the sockets want
#include <windows.h>
#endif

#include <string>

// The short name of the path's last part, or "" where the system makes
// none (POSIX, or a name that is short already).
inline std::string short_name_of(const std::string& path) {
#ifdef _WIN32
  char buf[MAX_PATH];
  DWORD n = GetShortPathNameA(path.c_str(), buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return "";
  std::string name(buf, n);
  name.erase(0, name.find_last_of("/\\") + 1);
  std::string own = path.substr(path.find_last_of("/\\") + 1);
  return name == own ? "" : name;
#else
  (void)path;
  return "";
#endif
}

#endif
