// The proxy path: link and header rewriting as tables of what comes in and
// what goes out, the request sent upstream, and relays against scripted
// upstreams on 127.0.0.1 with the client on one end of a socket pair.
#include "net/proxy.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/config.h"
#include "net/proxy_internal.h"
#include "tests/net/scripted_upstream.h"
#include "tests/support/text_bytes.h"

namespace {

// A string literal with the NULs inside it.
#define WITH_NULS(literal) std::string(literal, sizeof(literal) - 1)

// Inputs of length 0 to 6 cover no padding, one "=" and two "="; the 0xff/0xfe/0xfd bytes check
// input with the high bit set, and the last case checks ":", blank and "@".
TEST(Base64, EncodesAsRfc4648) {
  const char* cases[][2] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
      {"user:pa ss@", "dXNlcjpwYSBzc0A="},
  };
  for (auto& c : cases) {
    // The length comes from strlen, so none of these inputs may contain a NUL.
    EXPECT_STREQ(c[1], base64_encode(c[0], static_cast<int>(strlen(c[0]))).c_str())
        << c[0];
  }
}

TEST(LinkRewriting, InsertsTheMarkAfterTheQuoteOfEachCalledForLink) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"<a href=\"http://x/\">", "<a href=\"/-.-http://x/\">"},
      {"<img src='http://x/i.png'>", "<img src='/-.-http://x/i.png'>"},
      {"<a href=\"http://a/\"><img src='http://b/'>",
       "<a href=\"/-.-http://a/\"><img src='/-.-http://b/'>"},
      {"<form action=\"http://f/p\">", "<form action=\"/-.-http://f/p\">"},
      {"<form action='http://f/p'>", "<form action='/-.-http://f/p'>"},
      {"<A HREF=\"http://x/\">", "<A HREF=\"/-.-http://x/\">"},
      // Left alone: relative links, another scheme spelling, no blank
      // before the attribute, a spaced "=", links before any trigger.
      {"<a href=\"/rel\">", "<a href=\"/rel\">"},
      {"<a href=\"HTTP://x/\">", "<a href=\"HTTP://x/\">"},
      {"<a\thref=\"http://x/\">", "<a\thref=\"http://x/\">"},
      {"<form action = \"http://x/\">", "<form action = \"http://x/\">"},
      {"\"http://x/\" <a href=y>", "\"http://x/\" <a href=y>"},
      {"<a href=\"/-.-http://x/\">", "<a href=\"/-.-http://x/\">"},
      // A double-quoted link after the trigger wins over a nearer
      // single-quoted one, whatever attribute it belongs to.
      {"<img src='http://a/' alt=\"http://b/\">",
       "<img src='http://a/' alt=\"/-.-http://b/\">"},
      // One link per trigger: the second href finds none left.
      {"<a href=\"http://x/\" href=\"y\">", "<a href=\"/-.-http://x/\" href=\"y\">"},
      {"<a href=\"x\" src=\"http://s/\"> <b href=\"http://h/\">",
       "<a href=\"x\" src=\"/-.-http://s/\"> <b href=\"/-.-http://h/\">"},
      {"<p> href href \"http://1/\" 'http://2/' 'http://3/'",
       "<p> href href \"/-.-http://1/\" '/-.-http://2/' 'http://3/'"},
      // The passes end at a NUL; the bytes after it go as they are.
      {WITH_NULS("<a href=\"http://a/\">\0<a href=\"http://b/\">"),
       WITH_NULS("<a href=\"/-.-http://a/\">\0<a href=\"http://b/\">")},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, bytes(rewrite_links(text_of(c.in)))) << c.in;
  }
}

// The three passes as written down: walk the line, and at each trigger
// search on from it and insert into the line itself.
std::string rewrite_by_passes(std::string line) {
  // Only the text before the first NUL is rewritten, as the NUL case in the table expects; with no
  // NUL, find gives npos and the whole line is kept.
  line = line.substr(0, line.find('\0'));
  // The triggers run in this order, each over the line as the earlier ones left it; only "
  // action=" carries its "=", so " href" and " src" also match " hrefx" or " src =", and a tab
  // before them matches nothing.
  for (std::string trigger : {" href", " src", " action="}) {
    for (size_t pos = 0; pos < line.size(); pos++) {
      std::string here = line.substr(pos, trigger.size());
      for (char& c : here) c = static_cast<char>(tolower(c));
      if (here != trigger) continue;
      // A double-quoted link anywhere after the trigger is taken before a nearer single-quoted
      // one; the single-quoted search runs only when no double-quoted link remains.
      size_t q = line.find("\"http://", pos);
      if (q == std::string::npos) q = line.find("'http://", pos);
      // With no link after this trigger, none can follow a later trigger either, so the pass
      // stops.
      if (q == std::string::npos) break;
      line.insert(q + 1, "/-.-");
    }
  }
  return line;
}

TEST(LinkRewriting, AgreesWithThePassesOnMixedLines) {
  const char* pieces[] = {" href", " HREF", " src", " sRc", " action=",
                          " action", "\"http://", "'http://", "\"", "'",
                          "x", " ", "=", "\"/-.-http://", "http://"};
  // A fixed seed makes the 3000 lines the same on every run, so a failing line can be reproduced.
  uint32_t state = 12345;
  int rewritten = 0;
  for (int round = 0; round < 3000; round++) {
    std::string line;
    // Each line has 0 to 11 pieces, so empty lines are among them.
    int n = static_cast<int>(state % 12);
    for (int k = 0; k < n; k++) {
      // A linear congruential step; the piece is taken from bits 16 and up because the low bits of
      // such a generator repeat with short periods.
      state = state * 1103515245u + 12345u;
      line += pieces[(state >> 16) % (sizeof pieces / sizeof *pieces)];
    }
    // Advancing again here gives the next round a different length than the last piece chosen.
    state = state * 1103515245u + 12345u;
    std::string want = rewrite_by_passes(line);
    ASSERT_EQ(want, bytes(rewrite_links(text_of(line)))) << line;
    rewritten += want != line;
  }
  EXPECT_GT(rewritten, 300);  // the lines do exercise the rewriting
}

// Twenty thousand links, each with its own trigger, all rewritten; at this size a rescan of the
// whole line per link would be costly.
TEST(LinkRewriting, StaysLinearOnALongLineOfLinks) {
  std::string line, want;
  for (int i = 0; i < 20000; i++) {
    line += " href=\"http://h/" + std::to_string(i) + "\"";
    want += " href=\"/-.-http://h/" + std::to_string(i) + "\"";
  }
  EXPECT_EQ(want, bytes(rewrite_links(text_of(line))));
}

// The target every relative location is resolved against: user info "u:p", host "h", port 8080,
// path "/dir/page?q=1".
proxy_target target_h() {
  proxy_target t;
  split_proxy_target("/-.-http://u:p@h:8080/dir/page?q=1", &t);
  return t;
}

// An absolute link keeps its form; "/next" takes host and port without the user info; "next?a=b"
// resolves in "/dir/"; "?x=2" replaces only the query; "//other/z" gains "http:"; an empty
// location leaves only the mark.
TEST(ProxiedLocation, LeadsBackThroughTheProxyAbsolutely) {
  const char* cases[][2] = {
      {"http://x/y", "/-.-http://x/y"},
      {"/next", "/-.-http://h:8080/next"},
      {"next?a=b", "/-.-http://h:8080/dir/next?a=b"},
      {"?x=2", "/-.-http://h:8080/dir/page?x=2"},
      {"//other/z", "/-.-http://other/z"},
      {"https://s/", "/-.-https://s/"},
      {"", "/-.-"},
  };
  for (auto& c : cases) {
    EXPECT_STREQ(c[1], proxied_location(c[0], target_h()).c_str()) << c[0];
  }
}

TEST(SplitProxyTarget, TakesBothFormsOnly) {
  proxy_target t;
  EXPECT_EQ(0, split_proxy_target("http://h", &t));
  EXPECT_STREQ("h", t.host.c_str());
  EXPECT_EQ(80, t.port);
  EXPECT_STREQ("/", t.path.c_str());
  EXPECT_STREQ("", t.user_info.c_str());
  // User info ends at the first "@", so the second one stays in the host; the non-numeric port "x"
  // gives 0, and "@" and ":" after the first "/" belong to the path.
  EXPECT_EQ(0, split_proxy_target("/-.-http://a@b@h:x/p@q:r", &t));
  EXPECT_STREQ("a", t.user_info.c_str());
  EXPECT_STREQ("b@h", t.host.c_str());
  EXPECT_EQ(0, t.port);
  EXPECT_STREQ("/p@q:r", t.path.c_str());
  EXPECT_EQ(-1, split_proxy_target("/-.-https://h/", &t));
  EXPECT_EQ(-1, split_proxy_target("/-.-HTTP://h/", &t));
  EXPECT_EQ(-1, split_proxy_target("/x/-.-http://h/", &t));
}

// The header as proxy_read_header gives it for an upstream answer that
// arrives whole and then closes.
struct header_read {
  // Used both as the result of read_header_of and as the expected row in the tables below.
  int rc;
  std::string header;
  bool html;
};

header_read read_header_of(const std::string& answer) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  // The answer is written from its own thread so a large one cannot block the send while nothing
  // reads yet; the half-close lets the reader see the end of the answer.
  std::thread writer([&] {
    send(fds[1], answer.data(), answer.size(), MSG_NOSIGNAL);
    shutdown(fds[1], SHUT_WR);
  });
  CUpstreamReader reader(fds[0], 1000);
  CText header;
  header_read r{0, "", false};
  r.rc = proxy_read_header(&reader, target_h(), &header, &r.html);
  r.header = bytes(header);
  // Shutting the reading end down first makes any send still stuck in the writer fail, so the join
  // below returns even when the reader gave up early.
  shutdown(fds[0], SHUT_RDWR);
  writer.join();
  close(fds[0]);
  close(fds[1]);
  return r;
}

TEST(ProxyReadHeader, RewritesTheLinesForTheClient) {
  // Rows pair by index with the answers below; in each row rc equals the number of lines in the
  // expected header, and every line ending, bare "\n" and "\r\r\n" included, comes out as CRLF.
  const header_read cases[] = {
      {4, "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
          "Content-Length: 10\r\n\r\n", true},
      {3, "HTTP/1.1 302 Found\r\nLocation: /-.-http://x/y\r\n\r\n", false},
      {3, "HTTP/1.0 301 Moved\r\nLocation: /-.-http://h:8080/n\r\n\r\n", false},
      {3, "HTTP/1.0 206 Partial Content\r\n"
          "Content-Location: /-.-http://h:8080/dir/c\r\n\r\n", false},
      {3, "HTTP/1.0 200 OK\r\nX: y\r\n\r\n", false},
      {3, "HTTP/1.0 200 OK\r\ncontent-TYPE: TEXT/HTML\r\n\r\n", true},
      {1, "\r\n", false},
      {2, "HTTP/1.0 200 OK\r\nab\r\n", false},
  };
  // The last answer shows that a line without a colon ends the header after it, so "X: y" and the
  // blank line are not part of the result.
  const std::string answers[] = {
      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Length: 10\r\n\r\n0123456789",
      "HTTP/1.1 302 Found\r\nLocation: http://x/y\r\n\r\n",
      "HTTP/1.0 301 Moved\r\nlocation: /n\r\n\r\n",
      "HTTP/1.0 206 Partial Content\r\nContent-Location: c\r\n\r\n",
      "HTTP/1.0 200 OK\nX: y\r\r\n\n",
      "HTTP/1.0 200 OK\r\ncontent-TYPE: TEXT/HTML\r\n\r\n",
      "\r\nthe body",
      "HTTP/1.0 200 OK\r\nab\r\nX: y\r\n\r\n",
  };
  for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
    header_read got = read_header_of(answers[i]);
    EXPECT_EQ(cases[i].rc, got.rc) << answers[i];
    EXPECT_EQ(cases[i].header, got.header) << answers[i];
    EXPECT_EQ(cases[i].html, got.html) << answers[i];
  }
}

TEST(ProxyReadHeader, RefusesWhatCannotBeRelayed) {
  const std::string answers[] = {
      "HTTP/1.0 404 Not Found\r\n\r\n",
      "HTTP/1.0 500 Oops\r\n\r\n",
      "HTTP/1.0 304 Not Modified\r\n\r\n",
      "NoBlank\r\n\r\n",
      "HTTP/1.0 200 OK\r\nX: y",  // closed before the header ended
      "",
  };
  for (const std::string& a : answers) {
    EXPECT_EQ(-1, read_header_of(a).rc) << a.substr(0, 40);
  }
  // A header with no end in sight is not buffered for ever.
  std::string endless = "HTTP/1.0 200 OK\r\n";
  // About 160 KB of header lines arrive before the blank line that would end them, and the read
  // must still fail.
  for (int i = 0; i < 20; i++) endless += "X: " + std::string(8000, 'x') + "\r\n";
  EXPECT_EQ(-1, read_header_of(endless + "\r\n").rc);
}

// Runs proxy_request with the client on a socket pair and collects every
// byte the client received.
struct relay_result {
  int rc;
  std::string client;
};

// A reader thread drains the client end until end of stream, so proxy_request never blocks on a
// full socket buffer.
relay_result relay(const http_request& req) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof buf, 0)) > 0)
      got.append(buf, static_cast<size_t>(n));
  });
  // proxy_request takes a pointer, so it works on a copy and req stays as passed in.
  http_request copy = req;
  int rc = proxy_request(&copy, fds[0]);
  // The shutdown makes the reader's recv return 0, which ends its loop and lets the join return.
  shutdown(fds[0], SHUT_RDWR);
  reader.join();
  close(fds[0]);
  close(fds[1]);
  return {rc, got};
}

http_request request_for(const std::string& target, int method = METHOD_GET) {
  http_request req;
  // Zeroing leaves every field other than the target and method at 0 or empty; snprintf cuts a
  // target longer than raw_target.
  memset(&req, 0, sizeof req);
  snprintf(req.raw_target, sizeof req.raw_target, "%s", target.c_str());
  req.method = method;
  return req;
}

std::string proxied(int port, const std::string& path) {
  return "/-.-http://127.0.0.1:" + std::to_string(port) + path;
}

class ProxyRelay : public testing::Test {
 protected:
  // TearDown restores proxy_enable and removes both variables, so tests outside this fixture see
  // neither; the tests below that expect to end within two seconds run with the 300 set here.
  void SetUp() override {
    saved_enable_ = global_param.proxy_enable;
    global_param.proxy_enable = 1;
    setenv("VARNEL_UPSTREAM_CONNECT_MS", "300", 1);
    setenv("VARNEL_UPSTREAM_SILENCE_MS", "300", 1);
  }
  void TearDown() override {
    global_param.proxy_enable = saved_enable_;
    unsetenv("VARNEL_UPSTREAM_CONNECT_MS");
    unsetenv("VARNEL_UPSTREAM_SILENCE_MS");
  }
  int32_t saved_enable_ = 0;
};

TEST_F(ProxyRelay, SendsTheRequestUpstreamLineByLine) {
  const std::string rest =
      "Accept: */*\r\nConnection: close\r\n";
  struct Case {
    std::string path;  // after the proxy prefix, the scheme and the authority
    const char* user;  // user information with its "@", or ""
    int method;
    const char* agent;
    int32_t range_start, range_end;
    std::string want;
  };
  // User info becomes an Authorization line without its "@"; an empty path goes as "/"; an empty
  // agent gets a default after the ";"; a range start of 0 sends no Range line, and an end of 0
  // sends an open-ended one.
  const Case cases[] = {
      {"/p?q=1&r=%20", "us:pw@", METHOD_GET, "UA/1", 100, 199,
       "GET /p?q=1&r=%20 HTTP/1.0\r\nHost: 127.0.0.1\r\n"
       "User-agent: Halvarde/VarnelV1.00;UA/1\r\n" + rest +
       "Range: bytes=100-199\r\nAuthorization: Basic dXM6cHc=\r\n\r\n"},
      {"", "", METHOD_HEAD, "", 0, 199,
       "HEAD / HTTP/1.0\r\nHost: 127.0.0.1\r\n"
       "User-agent: Halvarde/VarnelV1.00;Varnel \r\n" + rest + "\r\n"},
      {"/x", "", METHOD_GET, "B", 100, 0,
       "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n"
       "User-agent: Halvarde/VarnelV1.00;B\r\n" + rest +
       "Range: bytes=100-\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh upstream per case, so up.request() sees only this case's request.
    CScriptedUpstream up("HTTP/1.0 200 OK\r\n\r\n");
    http_request req = request_for("/-.-http://" + std::string(c.user) +
                                   "127.0.0.1:" + std::to_string(up.port()) +
                                   c.path, c.method);
    snprintf(req.user_agent, sizeof req.user_agent, "%s", c.agent);
    req.range_start = c.range_start;
    req.range_end = c.range_end;
    EXPECT_EQ(0, relay(req).rc) << c.path;
    EXPECT_EQ(c.want, up.request()) << c.path;
  }
}

TEST_F(ProxyRelay, RelaysTheAnswersItCanAndDeclinesTheRest) {
  struct Case {
    std::string answer;
    int rc;
    std::string client;
  };
  // An absolute Location keeps its form, a relative one is resolved against the upstream's
  // address, and an answer starting with a blank line goes through whole; refused answers send the
  // client nothing.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab", 0,
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab"},
      {"HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 1-2/9\r\n\r\nbc",
       0, "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 1-2/9\r\n\r\nbc"},
      {"HTTP/1.0 301 Moved Permanently\r\nLocation: http://n/\r\n\r\n", 0,
       "HTTP/1.0 301 Moved Permanently\r\nLocation: /-.-http://n/\r\n\r\n"},
      {"HTTP/1.0 302 Found\nLocation: /n\n\n", 0,
       "HTTP/1.0 302 Found\r\nLocation: /-.-http://127.0.0.1:PORT/n\r\n\r\n"},
      {"\r\nbody without header", 0, "\r\nbody without header"},
      {"HTTP/1.0 404 Not Found\r\n\r\nnot here", -1, ""},
      {"HTTP/1.0 500 Internal Server Error\r\n\r\n", -1, ""},
      {"HTTP/1.0 200 OK\r\nX: y", -1, ""},
  };
  for (const Case& c : cases) {
    CScriptedUpstream up(c.answer);
    relay_result r = relay(request_for(proxied(up.port(), "/")));
    std::string want = c.client;
    // The port is known only once the upstream exists, so the placeholder is filled in here.
    size_t at = want.find("PORT");
    if (at != std::string::npos)
      want.replace(at, 4, std::to_string(up.port()));
    EXPECT_EQ(c.rc, r.rc) << c.answer;
    EXPECT_EQ(want, r.client) << c.answer;
  }
}

TEST_F(ProxyRelay, HtmlGoesLineByLineWithCrLfAndRewrittenLinks) {
  // Both Content-Length lines must be gone from the reply, as the inserted marks change the body's
  // size; a bare "\n" becomes CRLF and the unterminated last line gets one.
  CScriptedUpstream up(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 99\r\n"
      "content-length: 99\r\n\r\n"
      "<a href=\"http://x/\">\n\r\nplain\r\n<img src='http://y/'>");
  relay_result r = relay(request_for(proxied(up.port(), "/page")));
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
      "<a href=\"/-.-http://x/\">\r\n\r\nplain\r\n<img src='/-.-http://y/'>\r\n",
      r.client);
}

TEST_F(ProxyRelay, OtherBodiesGoByteForByte) {
  std::string body;
  for (uint32_t i = 0; i < 300000; i++)
    body.push_back(static_cast<char>((i * 2654435761u) >> 24));
  body += WITH_NULS("\r\n<a href=\"http://x/\">\0\n");
  std::string header =
      "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  // serve() sends the first 30 bytes, waits 50 ms, then the rest, so the relay sees the answer in
  // two pieces.
  CScriptedUpstream up(upstream_answer{header + body, 30, 50});
  relay_result r = relay(request_for(proxied(up.port(), "/img")));
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ(header + body, r.client);
}

TEST_F(ProxyRelay, DeclinesWithoutContactingTheUpstream) {
  CScriptedUpstream up("HTTP/1.0 200 OK\r\n\r\nx");
  EXPECT_EQ(-1, relay(request_for(proxied(up.port(), "/"), METHOD_POST)).rc);
  EXPECT_EQ(-1, relay(request_for(proxied(up.port(), "/"), METHOD_NONE)).rc);
  EXPECT_EQ(-1, relay(request_for("/-.-ftp://127.0.0.1/")).rc);
  // TearDown restores the saved value.
  global_param.proxy_enable = 0;
  EXPECT_EQ(-1, relay(request_for(proxied(up.port(), "/"))).rc);
  // The wait gives the upstream's 20 ms accept loop time to take any connection that was made, so
  // a count of 0 means none was.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, up.connections());
}

TEST_F(ProxyRelay, FailuresBeforeTheHeaderSendNothing) {
  relay_result refused =
      relay(request_for(proxied(unused_loopback_port(), "/")));
  EXPECT_EQ(-1, refused.rc);
  EXPECT_EQ("", refused.client);
  // The upstream accepts and reads the request but sends nothing and keeps the connection open, so
  // only a give-up in the relay ends this case.
  CScriptedUpstream silent(upstream_answer{"", -1, 0, true});
  auto start = std::chrono::steady_clock::now();
  relay_result r = relay(request_for(proxied(silent.port(), "/")));
  EXPECT_EQ(-1, r.rc);
  EXPECT_EQ("", r.client);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ProxyRelay, AnUpstreamThatNeverClosesEndsAfterItsSilence) {
  // Both the line-by-line HTML path and the byte-for-byte path must end with rc 0 after passing on
  // what arrived.
  for (const char* type : {"text/html", "text/plain"}) {
    CScriptedUpstream up(upstream_answer{
        std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + type +
            "\r\n\r\nline\r\n",
        -1, 0, true});
    auto start = std::chrono::steady_clock::now();
    relay_result r = relay(request_for(proxied(up.port(), "/")));
    EXPECT_EQ(0, r.rc);
    EXPECT_NE(std::string::npos, r.client.find("line\r\n")) << type;
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(2));
  }
}

}  // namespace
