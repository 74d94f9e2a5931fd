// Header builders for server pages: default lines with the Date in UTC,
// line replacement by name and the redirect rewrite of the status line.
#include "http/header.h"

#include <string.h>

// The value keeps its trailing blank, so the Server line reads the name, a blank, then CR LF.
const char* const SERVER_NAME = "Varnel ";

namespace {

const char* const day_names[] = {"Sun", "Mon", "Tue", "Wed",
                                 "Thu", "Fri", "Sat"};
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Longest name (counted with its blank) and longest value that add_header stores.
const int HEADER_PART_MAX = 79;

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// For example, 90061 seconds is 1 day and 3661 seconds, so 01:01:01; day 1 gives weekday (1+4)%7 =
// 5, yday 1, month 0 and mday 2.
void utc_breakdown(const uint32_t* seconds, struct tm* out) {
  static const int month_days[] = {31, 28, 31, 30, 31, 30,
                                   31, 31, 30, 31, 30, 31};
  uint32_t s = *seconds;
  memset(out, 0, sizeof *out);
  uint32_t in_day = s % 86400;
  out->tm_sec = static_cast<int>(in_day % 60);
  out->tm_min = static_cast<int>(in_day / 60 % 60);
  out->tm_hour = static_cast<int>(in_day / 3600);
  uint32_t days = s / 86400;
  // Day 0 of the count fell on a Thursday, weekday 4.
  out->tm_wday = static_cast<int>((days + 4) % 7);
  int year = 1970;
  // Whole years are taken off while the rest still covers one; what is left is the day of the
  // year.
  while (days >= (is_leap_year(year) ? 366u : 365u)) {
    days -= is_leap_year(year) ? 366 : 365;
    year++;
  }
  out->tm_year = year - 1900;
  out->tm_yday = static_cast<int>(days);
  int month = 0;
  for (;; month++) {
    // The bool adds the leap day to February; the loop stops within the year since days is below
    // its length.
    uint32_t length = month_days[month] + (month == 1 && is_leap_year(year));
    if (days < length) break;
    days -= length;
  }
  out->tm_mon = month;
  out->tm_mday = static_cast<int>(days) + 1;
  out->tm_isdst = 0;
}

CText http_date_text(const struct tm& t) {
  CText date;
  format(&date, "%s, %d %s %d %02d:%02d:%02d", day_names[t.tm_wday],
         t.tm_mday, month_names[t.tm_mon], t.tm_year + 1900, t.tm_hour,
         t.tm_min, t.tm_sec);
  return date;
}

void set_default_header_at(CText* header, uint32_t now) {
  struct tm t;
  utc_breakdown(&now, &t);
  format(header, "HTTP/1.0 200 OK\r\n");
  append_format(header, "Connection: Close\r\n");
  append_format(header, "Server: %s\r\n", SERVER_NAME);
  append_format(header, "Content-Type: %s\r\n", "text/html");
  append_format(header, "Date: %s GMT\r\n", http_date_text(t).c_str());
}

void set_default_header(CText* header) {
  set_default_header_at(header, static_cast<uint32_t>(time(nullptr)));
}

int add_header(CText* header, const char* line) {
  const char* blank = strchr(line, ' ');
  if (!blank) return 1;
  // The name length counts the blank: "Content-Type: text/plain" gives 14, and that prefix matches
  // the default Content-Type line.
  size_t name_len = static_cast<size_t>(blank - line) + 1;
  size_t value_len = strlen(blank + 1);
  if (value_len == 0 || name_len > HEADER_PART_MAX ||
      value_len > HEADER_PART_MAX)
    return 1;
  // A page passing request text on must not start lines of its own.
  if (strpbrk(line, "\r\n")) return 1;
  // The status line's name is "HTTP/1.0 ", so the nested call replaces the first line, the 200
  // status, before the Location line is stored.
  if (name_len == 10 && memcmp(line, "Location: ", 10) == 0)
    add_header(header, "HTTP/1.0 302 Found");

  // The first line that begins with the name is replaced.
  int k = 0;
  for (const char* p = header->c_str(); *p; k++) {
    const char* lf = strchr(p, '\n');
    // A last line without LF is never compared; the new line is then appended.
    if (!lf) break;
    if (static_cast<size_t>(lf - p) >= name_len &&
        memcmp(p, line, name_len) == 0) {
      header->replace_line(line, k);
      return 0;
    }
    p = lf + 1;
  }
  *header += line;
  *header += "\r\n";
  return 0;
}
