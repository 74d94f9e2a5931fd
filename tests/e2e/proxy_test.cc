// The real binary relaying "/-.-http://..." targets from scripted upstreams
// on 127.0.0.1: bytes as they came, HTML with its links rewritten, the
// client's range, redirects back through the proxy, the 404 page for
// every failure, pages reaching other servers, and a stop that does not
// wait on a silent upstream.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/server_fixture.h"
#include "tests/net/scripted_upstream.h"

namespace {

// The only failure answer the proxy gives. Its Content-Length of 9 counts "Not Found".
const char NOT_FOUND[] =
    "HTTP/1.0 404 Not Found\r\nServer: Varnel \r\nContent-Type: text/html\r\n"
    "Content-Length: 9\r\n\r\nNot Found";

// Builds the proxied target for an upstream listening on a loopback port.
std::string via(const CScriptedUpstream& up, const std::string& path) {
  return "/-.-http://127.0.0.1:" + std::to_string(up.port()) + path;
}

class ProxyPath : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  void TearDown() override { EXPECT_EQ(0, server.stop()); }
  CTestServer server;
};

TEST_F(ProxyPath, RelaysABinaryAnswerByteForByte) {
  std::string body;
  // Taking the top byte of a multiplicative hash gives 200000 mixed bytes, including NULs and CR
  // and LF, so any rewriting would show.
  for (uint32_t i = 0; i < 200000; i++)
    body.push_back(static_cast<char>((i * 2654435761u) >> 24));
  std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n"
                       "Content-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body;
  CScriptedUpstream up(answer);
  EXPECT_EQ(answer, server.get(via(up, "/i.png?v=1")));
  // The upstream receives path and query, a Host without a port, and a fixed agent prefix followed
  // by "Varnel " when the client sent no User-Agent.
  EXPECT_EQ(
      "GET /i.png?v=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n"
      "User-agent: Halvarde/VarnelV1.00;Varnel \r\nAccept: */*\r\n"
      "Connection: close\r\n\r\n",
      up.request());
}

TEST_F(ProxyPath, RewritesHtmlLinksAndLineEnds) {
  CScriptedUpstream up(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 58\r\n\r\n"
      "<a href=\"http://x/\">x</a>\n<img src='http://y/' alt=\"\">\n");
  // Absolute links gain the /-.- prefix, LF becomes CRLF, and the Content-Length line is dropped
  // because the size changes.
  EXPECT_EQ(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
      "<a href=\"/-.-http://x/\">x</a>\r\n<img src='/-.-http://y/' alt=\"\">\r\n",
      server.get(via(up, "/")));
}

TEST_F(ProxyPath, ForwardsTheRangeAndRelaysThePart) {
  CScriptedUpstream up(
      "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 100-101/900\r\n"
      "\r\nab");
  std::string got = server.request("GET " + via(up, "/f") +
                                   " HTTP/1.0\r\nUser-Agent: T/1\r\n"
                                   "Range: bytes=100-199\r\n\r\n");
  EXPECT_EQ(
      "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 100-101/900\r\n"
      "\r\nab",
      got);
  // The client's agent "T/1" follows the prefix, and the Range header is forwarded after
  // Connection.
  EXPECT_EQ(
      "GET /f HTTP/1.0\r\nHost: 127.0.0.1\r\n"
      "User-agent: Halvarde/VarnelV1.00;T/1\r\nAccept: */*\r\n"
      "Connection: close\r\nRange: bytes=100-199\r\n\r\n",
      up.request());
}

TEST_F(ProxyPath, SendsRedirectsBackThroughTheProxy) {
  CScriptedUpstream up("HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n");
  // A relative Location is turned into a proxied target on the same upstream.
  EXPECT_EQ("HTTP/1.0 302 Found\r\nLocation: " + via(up, "/next") +
                "\r\n\r\n",
            server.get(via(up, "/first")));
}

TEST_F(ProxyPath, FailuresGetTheNotFoundPage) {
  CScriptedUpstream missing("HTTP/1.0 404 Not Found\r\n\r\nupstream's own");
  EXPECT_EQ(NOT_FOUND, server.get(via(missing, "/")));
  // A loopback port with no listener stands for an upstream that cannot be reached.
  EXPECT_EQ(NOT_FOUND, server.get("/-.-http://127.0.0.1:" +
                                  std::to_string(unused_loopback_port()) +
                                  "/"));
  // Only http targets are relayed.
  EXPECT_EQ(NOT_FOUND, server.get("/-.-ftp://127.0.0.1/"));
  CScriptedUpstream untouched("HTTP/1.0 200 OK\r\n\r\nx");
  EXPECT_EQ(NOT_FOUND,
            server.request("POST " + via(untouched, "/") +
                           " HTTP/1.0\r\nContent-Length: 1\r\n\r\nz"));
  // The pause gives a stray connection time to arrive before the count is taken, so zero means the
  // POST never reached the upstream.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, untouched.connections());
}

TEST_F(ProxyPath, PagesLoadHttpNamesAndCallRestful) {
  CScriptedUpstream loaded("HTTP/1.0 200 OK\r\n\r\nloaded text");
  CScriptedUpstream called("HTTP/1.0 200 OK\r\n\r\ncalled");
  server.put("htdocs/fetch.jss",
             "<? print(loadFromFile(\"http://127.0.0.1:" +
                 std::to_string(loaded.port()) + "/t\") + \"|\" + "
                 "restful(\"DELETE\", \"http://127.0.0.1:" +
                 std::to_string(called.port()) + "/r\", \"\")); ?>");
  std::string got = server.get("/fetch.jss");
  // The page joins what loadFromFile fetched and what restful returned, with "|" between them.
  EXPECT_EQ("loaded text|called", got.substr(got.find("\r\n\r\n") + 4));
  EXPECT_EQ(0u, called.request().find("DELETE /r HTTP/1.0\r\n"));
}

TEST(ProxyStop, DoesNotWaitOnAnUpstreamThatNeverCloses) {
  CTestServer server;
  ASSERT_TRUE(server.start());
  CScriptedUpstream up(upstream_answer{
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst bytes", -1, 0,
      true});
  int fd = server.connect_client();
  ASSERT_GE(fd, 0);
  std::string req = "GET " + via(up, "/") + " HTTP/1.0\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // Readable bytes show the upstream's first bytes have been relayed. The upstream never closes
  // its connection.
  EXPECT_TRUE(readable_within(fd, 5000));  // the relay has begun
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, server.stop());
  // The stop must not wait for the open relay to end, so it has to finish within five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(fd);
}

}  // namespace
