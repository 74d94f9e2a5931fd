// Run-time library functions with the Windows results the core expects:
// case-blind comparison, the time zone and the date formats. Number reading
// and rand are shared with the other platform (platform/numbers.cc).
#include <string.h>
#include <time.h>

#include <string>

#include "platform/platform.h"

int plat_stricmp(const char* a, const char* b) { return _stricmp(a, b); }

int plat_strnicmp(const char* a, const char* b, size_t n) {
  return _strnicmp(a, b, n);
}

long plat_timezone_seconds() {
  _tzset();
  return _timezone;
}

// The run-time library's strftime ends the process on a conversion it does
// not know, so a format from a page is checked first: an unknown one gives
// 0, as a result too long for the buffer does. %c, %x and %X are written
// out so that every run-time library gives the "C" locale's forms.
size_t plat_strftime(char* buf, size_t size, const char* fmt,
                     const struct tm* t) {
  static const char known[] = "aAbBcdHIjmMpSUwWxXyYzZ%";
  std::string windows_fmt;
  for (const char* p = fmt; *p; p++) {
    if (*p != '%') {
      windows_fmt += *p;
      continue;
    }
    const char* start = p++;
    if (*p == '#') p++;
    if (*p == '\0' || !strchr(known, *p)) {
      if (size > 0) buf[0] = '\0';
      return 0;
    }
    if (p == start + 1 && *p == 'c') {
      windows_fmt += "%m/%d/%y %H:%M:%S";
    } else if (p == start + 1 && *p == 'x') {
      windows_fmt += "%m/%d/%y";
    } else if (p == start + 1 && *p == 'X') {
      windows_fmt += "%H:%M:%S";
    } else {
      windows_fmt.append(start, static_cast<size_t>(p - start + 1));
    }
  }
  return strftime(buf, size, windows_fmt.c_str(), t);
}
