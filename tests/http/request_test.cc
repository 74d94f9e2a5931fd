// Request parsing: the request line, the six header fields, ranges, and the
// socket reader that takes no byte behind the header.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "http/request.h"

namespace {

// Starts each parse from a zeroed request; rc, when given, receives the return code.
http_request parse_line(const char* line, int* rc = nullptr) {
  http_request req = {};
  int r = parse_request_line(&req, CText(line));
  if (rc) *rc = r;
  return req;
}

TEST(RequestLine, FindsMethodTargetPathAndAction) {
  struct Case {
    const char* line;
    int rc, method;
    const char* raw_target;
    const char* recv_uri;
    const char* action;
  };
  // Method codes as these cases expect them: 1 for GET, 2 for HEAD, 3 for POST. "POST /GET"
  // expects 1, and lower-case "get" fails with -1. recv_uri is the decoded path, without the
  // scheme and host of an absolute target unless no path follows them. action is the last action
  // value, found in either case and decoded.
  const Case cases[] = {
      {"GET /a%20b.html?x=1&ACTION=play.jss HTTP/1.0", 0, 1,
       "/a%20b.html?x=1&ACTION=play.jss", "/a b.html", "play.jss"},
      {"POST /GET HTTP/1.0", 0, 1, "/GET", "/GET", ""},
      {"HEAD / HTTP/1.0", 0, 2, "/", "/", ""},
      {"POST /form.jss HTTP/1.0", 0, 3, "/form.jss", "/form.jss", ""},
      {"GET /", 0, 1, "/", "/", ""},
      {"GET", 0, 1, "", "", ""},
      {"get / HTTP/1.0", -1, 0, "", "", ""},
      {"GET http://example.test/x/y HTTP/1.0", 0, 1,
       "http://example.test/x/y", "/x/y", ""},
      {"GET http://example.test HTTP/1.0", 0, 1, "http://example.test",
       "http://example.test", ""},
      {"GET /?action=a&action=b%2Ejss HTTP/1.0", 0, 1,
       "/?action=a&action=b%2Ejss", "/", "b.jss"},
      {"GET /a+b%2fc?&&action%3Dx HTTP/1.0", 0, 1, "/a+b%2fc?&&action%3Dx",
       "/a b/c", "x"},
      // The path ends at the first '?', the target at a blank or the end.
      {"GET ?action=q HTTP/1.0", 0, 1, "?action=q", "", "q"},
      {"GET /a?b&action=c?d HTTP/1.0", 0, 1, "/a?b&action=c?d", "/a", "c?d"},
      {"GET /p?action=r", 0, 1, "/p?action=r", "/p", "r"},
      {"GET /p%3f?  HTTP/1.0", 0, 1, "/p%3f?", "/p?", ""},
  };
  for (const Case& c : cases) {
    int rc;
    http_request req = parse_line(c.line, &rc);
    EXPECT_EQ(c.rc, rc) << c.line;
    EXPECT_EQ(c.method, req.method) << c.line;
    EXPECT_STREQ(c.raw_target, req.raw_target) << c.line;
    EXPECT_STREQ(c.recv_uri, req.recv_uri) << c.line;
    EXPECT_STREQ(c.action, req.action) << c.line;
  }
}

TEST(RequestLine, CutsAnOverlongTarget) {
  std::string line = "GET /" + std::string(2000, 'a') + " HTTP/1.0";
  http_request req = parse_line(line.c_str());
  // The 2001-byte target and path are each cut to 1023 bytes.
  EXPECT_EQ(1023u, strlen(req.raw_target));
  EXPECT_EQ(1023u, strlen(req.recv_uri));
}

TEST(HeaderLine, KeepsTheSixFieldsWhateverTheCase) {
  http_request req = {};
  const char* lines[] = {
      "user-agent: probe/1.0",  "HOST:    127.0.0.1:8000",
      "Cookie: sid=abc; x=1",   "CONTENT-LENGTH: 12",
      "content-type: text/plain", "X-Other: ignored",
      "Host: second:1",
  };
  // The X-Other line is ignored, and the second Host line overwrites the first.
  for (const char* line : lines) parse_header_line(&req, CText(line));
  EXPECT_STREQ("probe/1.0", req.user_agent);
  EXPECT_STREQ("second:1", req.host);
  EXPECT_STREQ("sid=abc; x=1", req.cookie);
  EXPECT_STREQ("12", req.content_length);
  EXPECT_STREQ("text/plain", req.content_type);
}

TEST(HeaderLine, KeepsTheValueFromItsFirstByteAboveABlank) {
  // Leading bytes up to 32 go, and bytes of 128 and more with them (as
  // signed bytes); names match only whole and in either case.
  struct Case { const char* line; const char* host; };
  const Case cases[] = {
      {"Host:\t\x01 \xe9t\xe9 x", "t\xe9 x"},
      {"Host:", ""},
      {"Host: \t ", ""},
      {"hOsT:a", "a"},
      {"Hostname: x", "-"},
      {"Host : x", "-"},
      {"(ost: x", "-"},
      {"\xc8ost: x", "-"},
      {" Host: x", "-"},
  };
  for (const Case& c : cases) {
    http_request req = {};
    // "-" marks a field that parse_header_line left untouched.
    strcpy(req.host, "-");
    parse_header_line(&req, CText(c.line));
    EXPECT_STREQ(c.host, req.host) << c.line;
  }
}

TEST(HeaderLine, ReadsTheFirstRangeOfTheValue) {
  // end_given: a last byte was named in digits ("0-0" is a one-byte range).
  struct Case { const char* line; int start, end, end_given; };
  // "bytes=-500" keeps 500 as the end with start 0. Only the first range of a list counts.
  // 3000000000 is expected as -1294967296, that is 3000000000 - 2^32.
  const Case cases[] = {
      {"Range: bytes=100-199", 100, 199, 1},
      {"range:bytes=100-", 100, 0, 0},
      {"Range: bytes=-500", 0, 500, 1},
      {"Range: bytes=0-99,200-299", 0, 99, 1},
      {"Range: 7", 0, 0, 0},
      {"Range: bytes=3000000000-", -1294967296, 0, 0},
      {"Range: bytes=99999999999-", -1, 0, 0},
      {"Range: bytes=0-0", 0, 0, 1},
      {"Range: bytes=0-x", 0, 0, 0},
      {"Range: bytes=0- ", 0, 0, 0},
  };
  for (const Case& c : cases) {
    http_request req = {};
    parse_header_line(&req, CText(c.line));
    EXPECT_EQ(c.start, req.range_start) << c.line;
    EXPECT_EQ(c.end, req.range_end) << c.line;
    EXPECT_EQ(c.end_given, req.range_end_given) << c.line;
  }
  // A Range line that comes twice keeps its last value, an open end too.
  http_request req = {};
  parse_header_line(&req, CText("Range: bytes=6-7"));
  parse_header_line(&req, CText("Range: bytes=8-"));
  EXPECT_EQ(8, req.range_start);
  EXPECT_EQ(0, req.range_end);
  EXPECT_EQ(0, req.range_end_given);
}

// A request written into one end of a socket pair, parsed from the other.
class RequestReader : public testing::Test {
 protected:
  // fds[0] is the side parse_request reads; the test writes into fds[1].
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  }
  void TearDown() override {
    close(fds[0]);
    // fds[1] is -1 once rest() or a test has closed it.
    if (fds[1] >= 0) close(fds[1]);
  }
  void send_text(const std::string& s) {
    ASSERT_EQ(static_cast<ssize_t>(s.size()),
              send(fds[1], s.data(), s.size(), 0));
  }
  std::string rest() {
    // Closing the writing end makes recv return 0 once the queued bytes are drained, which ends
    // the loop.
    close(fds[1]);
    fds[1] = -1;
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fds[0], buf, sizeof buf, 0)) > 0) all.append(buf, n);
    return all;
  }
  // What follows the header: the bytes handed on, then the socket's rest.
  std::string body() {
    // body_head holds the bytes that arrived with the header; what the socket still holds must
    // follow them exactly, so nothing past the empty line is lost or taken twice.
    return std::string(req.body_head, req.body_head_len) + rest();
  }
  int fds[2];
  http_request req = {};
};

TEST_F(RequestReader, HandsOnTheBodyBytesThatCameWithTheHeader) {
  send_text("POST /f.jss HTTP/1.0\r\nContent-Length: 4\r\n\r\nBODY");
  EXPECT_EQ(0, parse_request(&req, fds[0]));
  EXPECT_EQ(METHOD_POST, req.method);
  EXPECT_STREQ("4", req.content_length);
  EXPECT_EQ("BODY", body());
}

TEST_F(RequestReader, DropsCrBytesAndEndsAtTheFirstEmptyLine) {
  // A CR is dropped wherever it stands: "Ho\rst" reads as Host, and "\r\r\n" still counts as an
  // empty line.
  send_text("GET /x HTTP/1.0\nHo\rst: h\r\r\n\r\r\nAfter");
  EXPECT_EQ(0, parse_request(&req, fds[0]));
  EXPECT_STREQ("h", req.host);
  EXPECT_EQ("After", body());
}

TEST_F(RequestReader, TakesAnEmptyFirstLineAsAnEmptyRequest) {
  // The empty line ends the request at once, so the GET line after it is left unparsed.
  send_text("\r\nGET /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(0, parse_request(&req, fds[0]));
  EXPECT_EQ(METHOD_NONE, req.method);
  EXPECT_STREQ("", req.raw_target);
}

TEST_F(RequestReader, FailsWhenThePeerClosesBeforeTheEmptyLine) {
  send_text("GET / HTTP/1.0\r\nHost: h\r\n");
  close(fds[1]);
  fds[1] = -1;
  // An end of stream before the empty line is a failure.
  EXPECT_EQ(-1, parse_request(&req, fds[0]));
}

TEST_F(RequestReader, ReadsHeadersLongerThanOneReceive) {
  // A Cookie line far longer than what is kept is still read to its end.
  std::string cookie(100000, 'c');
  std::string request = "GET /x HTTP/1.0\r\nCookie: " + cookie +
                        "\r\nHost: after\r\n\r\nBODY";
  // 100000 bytes can exceed what the socket pair buffers, so a blocking send must run on its own
  // thread while parse_request drains the other end.
  std::thread writer([&] { send_text(request); });
  EXPECT_EQ(0, parse_request(&req, fds[0]));
  writer.join();
  // The cookie is kept to 2047 bytes, yet the rest of its line is still consumed, so the Host line
  // after it parses.
  EXPECT_EQ(std::string(2047, 'c'), req.cookie);
  EXPECT_STREQ("after", req.host);
  EXPECT_EQ("BODY", body());
}

}  // namespace
