// Response header builders: default lines, replacement by name, refusals,
// the redirect status and the UTC breakdown.
#include <gtest/gtest.h>

#include <string>

#include "http/header.h"

namespace {

// The exact bytes set_default_header_at writes for MARCH_2_2021: five CRLF lines, with a blank
// before the CRLF on the Server line.
const char DEFAULT_AT_2021[] =
    "HTTP/1.0 200 OK\r\nConnection: Close\r\nServer: Varnel \r\n"
    "Content-Type: text/html\r\nDate: Tue, 2 Mar 2021 09:05:07 GMT\r\n";
// 1614675907 seconds after the epoch; the breakdown test below checks that it is 2 March 2021,
// 09:05:07 UTC.
const uint32_t MARCH_2_2021 = 1614675907;

CText default_header() {
  CText h;
  set_default_header_at(&h, MARCH_2_2021);
  return h;
}

TEST(DefaultHeader, HasFiveLinesWithTheDateInUtc) {
  EXPECT_STREQ(DEFAULT_AT_2021, default_header().c_str());
  CText now;
  set_default_header(&now);
  // 84 bytes run through "Date: " (17 + 19 + 17 + 25 + 6), so the header built for the current
  // time must match up to the date it carries.
  EXPECT_EQ(0, strncmp(now.c_str(), DEFAULT_AT_2021, 84));
}

TEST(AddHeader, ReplacesTheLineOfTheSameNameInPlace) {
  CText h = default_header();
  EXPECT_EQ(0, add_header(&h, "Content-Type: text/plain"));
  EXPECT_STREQ(
      "HTTP/1.0 200 OK\r\nConnection: Close\r\nServer: Varnel \r\n"
      "Content-Type: text/plain\r\nDate: Tue, 2 Mar 2021 09:05:07 GMT\r\n",
      h.c_str());
  // A second Set-Cookie replaces the first like any other name, so only b=2 is left.
  EXPECT_EQ(0, add_header(&h, "Set-Cookie: a=1"));
  EXPECT_EQ(0, add_header(&h, "Set-Cookie: b=2"));
  EXPECT_EQ(std::string(h.c_str()).find("a=1"), std::string::npos);
  EXPECT_NE(std::string(h.c_str()).find("Set-Cookie: b=2\r\n"),
            std::string::npos);
}

TEST(AddHeader, TurnsTheStatusIntoARedirectForLocation) {
  CText h = default_header();
  EXPECT_EQ(0, add_header(&h, "Location: /next.jss"));
  std::string s = h.c_str();
  EXPECT_EQ(0u, s.find("HTTP/1.0 302 Found\r\nConnection: Close\r\n"));
  // "Location: /next.jss\r\n" is 21 bytes, so this checks that the line was appended last.
  EXPECT_EQ(s.size() - 21, s.find("Location: /next.jss\r\n"));

  // The redirect is set only by the name spelt "Location"; the lower-case spelling leaves the
  // status at 200.
  CText lower = default_header();
  add_header(&lower, "location: /next.jss");
  EXPECT_EQ(0u, std::string(lower.c_str()).find("HTTP/1.0 200 OK\r\n"));

  // On an empty text the status line is put first, then the Location line.
  CText empty;
  add_header(&empty, "Location: /x");
  EXPECT_STREQ("HTTP/1.0 302 Found\r\nLocation: /x\r\n", empty.c_str());
}

TEST(AddHeader, RefusesMalformedAndOverlongLines) {
  // Name and value are bounded apart: a 79-byte value passes and an 80-byte one fails; a 77-byte
  // name passes and a 78-byte one fails.
  std::string name79 = std::string(77, 'N') + ": ";
  struct Case { std::string line; int rc; };
  const Case cases[] = {
      {"", 1},
      {"NoBlank", 1},
      {"Name: ", 1},
      {"X: " + std::string(80, 'v'), 1},
      {"X: " + std::string(79, 'v'), 0},
      {name79 + "v", 0},
      {"N" + name79 + "v", 1},
      {"Location: /x\r\nSet-Cookie: sid=evil", 1},
      {"X: a\nb", 1},
      {"X\r: a", 1},
  };
  for (const Case& c : cases) {
    CText h = default_header();
    EXPECT_EQ(c.rc, add_header(&h, c.line.c_str())) << c.line;
    // A refused line must leave the text byte for byte as it was.
    if (c.rc == 1) {
      EXPECT_STREQ(DEFAULT_AT_2021, h.c_str()) << c.line;
    }
  }
}

TEST(AddHeader, MatchesTheNameWithItsBlankAsAPrefix) {
  // The name is matched with its colon and blank, at the start of a line only, so neither
  // X-Content-Type-Options nor Content-Type-Options is taken for Content-Type.
  CText h("X-Content-Type-Options: nosniff\r\nContent-Type: a\r\n");
  add_header(&h, "Content-Type: b");
  EXPECT_STREQ("X-Content-Type-Options: nosniff\r\nContent-Type: b\r\n",
               h.c_str());
  CText options("Content-Type-Options: x\r\n");
  add_header(&options, "Content-Type: b");
  EXPECT_STREQ("Content-Type-Options: x\r\nContent-Type: b\r\n",
               options.c_str());
}

TEST(UtcBreakdown, AgreesWithTheCalendar) {
  struct Case { uint32_t s; int year, mon, mday, wday, yday, hour, min, sec; };
  // Time 0 was a Thursday (wday 4); 951782400 is a leap day; 4294967295, the largest uint32_t,
  // falls on 7 February 2106.
  const Case cases[] = {
      {0, 70, 0, 1, 4, 0, 0, 0, 0},
      {951782400, 100, 1, 29, 2, 59, 0, 0, 0},     // 2000-02-29
      {MARCH_2_2021, 121, 2, 2, 2, 60, 9, 5, 7},
      {4294967295u, 206, 1, 7, 0, 37, 6, 28, 15},  // 2106-02-07
  };
  for (const Case& c : cases) {
    struct tm t;
    utc_breakdown(&c.s, &t);
    EXPECT_EQ(c.year, t.tm_year) << c.s;
    EXPECT_EQ(c.mon, t.tm_mon) << c.s;
    EXPECT_EQ(c.mday, t.tm_mday) << c.s;
    EXPECT_EQ(c.wday, t.tm_wday) << c.s;
    EXPECT_EQ(c.yday, t.tm_yday) << c.s;
    EXPECT_EQ(c.hour * 3600 + c.min * 60 + c.sec,
              t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) << c.s;
    // A UTC breakdown never marks daylight saving.
    EXPECT_EQ(0, t.tm_isdst);
  }
}

}  // namespace
