// Run-time library functions with the results they have on Windows: the
// secure random source, case-blind comparison, the time zone and date
// formats. Number reading and rand are in numbers.cc.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <time.h>

#include <string>

#include "platform/platform.h"

int plat_random_bytes(void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

int plat_stricmp(const char* a, const char* b) { return strcasecmp(a, b); }

int plat_strnicmp(const char* a, const char* b, size_t n) {
  return strncasecmp(a, b, n);
}

long plat_timezone_seconds() {
  tzset();
  return timezone;
}

size_t plat_strftime(char* buf, size_t size, const char* fmt,
                     const struct tm* t) {
  std::string windows_fmt;
  for (const char* p = fmt; *p; p++) {
    if (p[0] == '%' && p[1] != '\0') {
      switch (p[1]) {
        case 'c': windows_fmt += "%m/%d/%y %H:%M:%S"; break;
        case 'x': windows_fmt += "%m/%d/%y"; break;
        case 'X': windows_fmt += "%H:%M:%S"; break;
        default: windows_fmt.append(p, 2); break;
      }
      p++;
    } else {
      windows_fmt += *p;
    }
  }
  return strftime(buf, size, windows_fmt.c_str(), t);
}
