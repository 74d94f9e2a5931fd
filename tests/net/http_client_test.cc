// The HTTP client against scripted upstreams on 127.0.0.1: the exact
// request texts, the URL split, the status and body rules, time-outs, stops
// and the texts that are refused before anything is sent.
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/answers.h"
#include "http/config.h"
#include "net/upstream_internal.h"
#include "tests/net/scripted_upstream.h"
#include "tests/support/platform_kind.h"
#include "tests/support/text_bytes.h"
#include "text/file_helpers.h"

namespace {

// The smallest complete answer a scripted upstream gives here; a result of "ok" shows that the
// whole exchange ran and that the body was cut at the blank line.
const std::string OK_ANSWER = "HTTP/1.0 200 OK\r\n\r\nok";

// With an empty path the URL ends at the port, and split_url then supplies "/" as the path.
std::string url_of(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Uses the steady clock, so a change of the wall clock during a test cannot make a time-out look
// longer or shorter.
int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - since)
      .count();
}

// Short limits, so a silent peer ends a test within a second.
class HttpClient : public testing::Test {
 protected:
  // Both limits go through the environment, and the overwrite flag 1 replaces any value the shell
  // had set. The connect test below relies on this 300 ms limit.
  void SetUp() override {
    setenv("VARNEL_UPSTREAM_CONNECT_MS", "300", 1);
    setenv("VARNEL_UPSTREAM_SILENCE_MS", "300", 1);
  }
  // Restores the stop flag as well, because AStopEndsAWaitWithinASecond leaves server_running at 0
  // and any later exchange would otherwise end at once.
  void TearDown() override {
    unsetenv("VARNEL_UPSTREAM_CONNECT_MS");
    unsetenv("VARNEL_UPSTREAM_SILENCE_MS");
    server_running = 1;
  }
};

TEST(SplitUrl, FindsHostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    int32_t port;
    const char* path;
  };
  const Case cases[] = {
      {"http://h:8080/p/q?x=1&y=%20", "h", 8080, "/p/q?x=1&y=%20"},
      {"http://h/", "h", 80, "/"},
      {"http://h/a:b", "h", 80, "/a:b"},
      {"http://h", "h", 80, "/"},
      {"http://h:81", "h", 81, "/"},
      {"h:82/x", "h", 82, "/x"},
      {"http://h:-1/", "h", -1, "/"},
      {"http://h:abc/", "h", 0, "/"},
      {"http://h:99999999999/", "h", INT32_MAX, "/"},
      {"http://a://b/c", "a", 0, "//b/c"},
  };
  for (const Case& c : cases) {
    url_parts u;
    split_url(CText(c.url), &u);
    EXPECT_STREQ(c.host, u.host.c_str()) << c.url;
    EXPECT_EQ(c.port, u.port) << c.url;
    EXPECT_STREQ(c.path, u.path.c_str()) << c.url;
  }
}

// http_get always adds "Range: bytes=0-" and never sends a body. A restful GET drops its body and
// content headers. Any other method, even a lowercase "get", is sent as written, with
// Content-Length, a UTF-8 text Content-Type and the body bytes unchanged, NUL and 0xFF included.
TEST_F(HttpClient, SendsTheRequestTextsLineByLine) {
  const std::string get_lines =
      "Accept: */*\r\nUser-Agent: Halvarde/VarnelV1.00\r\n"
      "Host: 127.0.0.1\r\nRange: bytes=0-\r\nConnection: close\r\n\r\n";
  const std::string common =
      "Accept: */*\r\nUser-Agent: Halvarde/VarnelV1.00\r\nHost: 127.0.0.1\r\n";
  const std::string with_body =
      "Content-Type: text/plain;charset=UTF-8\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* method;  // nullptr: http_get
    const char* path;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "/a/b?x=1&y=%41", "", "GET /a/b?x=1&y=%41 HTTP/1.0\r\n" + get_lines},
      {nullptr, "", "", "GET / HTTP/1.0\r\n" + get_lines},
      {nullptr, "/c:d", "", "GET /c:d HTTP/1.0\r\n" + get_lines},
      {"GET", "/g?q", "ignored",
       "GET /g?q HTTP/1.0\r\n" + common + "Connection: close\r\n\r\n"},
      {"POST", "/p", "",
       "POST /p HTTP/1.0\r\n" + common + "Content-Length: 0\r\n" + with_body},
      {"get", "/l", "x",
       "get /l HTTP/1.0\r\n" + common + "Content-Length: 1\r\n" + with_body +
           "x"},
      {"PUT", "/u", std::string("a\0b\xff", 4),
       "PUT /u HTTP/1.0\r\n" + common + "Content-Length: 4\r\n" + with_body +
           std::string("a\0b\xff", 4)},
  };
  // A new upstream for each case, so up.request() holds the text of that case alone.
  for (const Case& c : cases) {
    CScriptedUpstream up(OK_ANSWER);
    CText url(url_of(up.port(), c.path).c_str());
    CText got = c.method ? restful_request(CText(c.method), url, text_of(c.body))
                         : http_get(url);
    EXPECT_EQ("ok", bytes(got)) << c.path;
    EXPECT_EQ(c.want, up.request()) << c.path;
  }
}

TEST_F(HttpClient, KeepsOnlyTheBodiesOfSuccessfulAnswers) {
  struct Case {
    std::string answer;
    std::string get;      // what http_get gives
    std::string restful;  // what restful_request("POST", ...) gives
  };
  // Only a status from 200 to 299 keeps a body. An answer with no CRLFCRLF gives nothing, and the
  // header ends at the first CRLFCRLF, so later blank lines stay in the body. On the binary body,
  // http_get keeps all five bytes, while restful_request stops at the first NUL and gives "a".
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nX: y\r\n\r\nbody", "body", "body"},
      {"HTTP/1.0 206 Partial Content\r\n\r\npart", "part", "part"},
      {"HTTP/1.0 299 Odd\r\n\r\nb", "b", "b"},
      {"HTTP/1.0 199 Early\r\n\r\nb", "", ""},
      {"HTTP/1.0 302 Found\r\nLocation: http://x/\r\n\r\nmoved", "", ""},
      {"HTTP/1.0 404 Not Found\r\n\r\nnope", "", ""},
      {"HTTP/1.0 200 OK\r\n\r\n", "", ""},
      {"HTTP/1.0 200 OK\r\nno end of the header", "", ""},
      // The status is the number after the first blank of the answer's
      // text, body included, read as atoi reads (line ends skipped).
      {"200\r\n\r\nnoblank", "noblank", "noblank"},
      {"200\r\n\r\nno blank", "", ""},
      {"HTTP/1.0 \r\n\r\n200", "200", "200"},
      {"HTTP/1.0 \r\n\r\nabc", "", ""},
      {"", "", ""},
      {std::string("HTTP/1.0 200 OK\r\n\r\na\0b\0c", 24),
       std::string("a\0b\0c", 5), "a"},
      {"HTTP/1.0 200 OK\r\n\r\n\r\n\r\nafter", "\r\n\r\nafter",
       "\r\n\r\nafter"},
  };
  for (const Case& c : cases) {
    // Two upstreams with the same script, one for each call, so both calls meet the same answer.
    CScriptedUpstream get_up(c.answer), rest_up(c.answer);
    EXPECT_EQ(c.get, bytes(http_get(CText(url_of(get_up.port(), "/").c_str()))))
        << c.answer;
    EXPECT_EQ(c.restful,
              bytes(restful_request(CText("POST"),
                                    CText(url_of(rest_up.port(), "/").c_str()),
                                    CText("x"))))
        << c.answer;
  }
}

TEST_F(HttpClient, GetKeepsEveryByteOfALargeBody) {
  // 1 MiB plus 7 bytes, long enough to need many reads. Each byte is the low byte of (i * 7919) >>
  // 3, so NUL and high bytes occur. For example, i = 1 gives 989 = 0x3DD, which is stored as 0xDD.
  std::string body;
  for (uint32_t i = 0; i < (1u << 20) + 7; i++)
    body.push_back(static_cast<char>((i * 7919u) >> 3));
  // The header arrives in two pieces, the second after a pause.
  upstream_answer a{"HTTP/1.0 200 OK\r\nContent-Type: x\r\n\r\n" + body, 11, 100};
  CScriptedUpstream up(a);
  EXPECT_EQ(body, bytes(http_get(CText(url_of(up.port(), "/big").c_str()))));
}

TEST_F(HttpClient, LoadTextFetchesHttpNamesThroughTheLoader) {
  // load_text fetches http names through this loader. It is reset to nullptr at the end so that
  // later tests read files again.
  set_http_loader(http_get);
  CScriptedUpstream up(std::string("HTTP/1.0 200 OK\r\n\r\nfile\0bytes", 29));
  // The text starts as "old" to show that the load replaces it instead of appending.
  CText t("old");
  EXPECT_EQ(0, load_text(&t, url_of(up.port(), "/f.txt").c_str()));
  EXPECT_EQ(std::string("file\0bytes", 10), bytes(t));
  EXPECT_EQ("GET /f.txt HTTP/1.0\r\n", up.request().substr(0, 21));
  // A failed fetch is an empty text, not a failed load.
  EXPECT_EQ(0, load_text(&t, url_of(unused_loopback_port(), "/").c_str()));
  EXPECT_EQ("", bytes(t));
  set_http_loader(nullptr);
}

// Blanks, CR, LF and NUL in a URL or method would change the request line or add header lines, so
// such texts must give "" before any connect.
TEST_F(HttpClient, RefusesBreakingTextsWithoutSendingAnything) {
  CScriptedUpstream up(OK_ANSWER);
  const std::string base = url_of(up.port(), "/");
  const std::string bad_urls[] = {base + "a b", base + "a\r\nX: y",
                                  base + "a\nb", base + std::string("a\0b", 3)};
  for (const std::string& u : bad_urls) {
    EXPECT_EQ("", bytes(http_get(text_of(u)))) << u;
    EXPECT_EQ("", bytes(restful_request(CText("POST"), text_of(u), CText(""))))
        << u;
  }
  const std::string bad_methods[] = {"GET ", "GET\r\nX: y", "", "PO\nST",
                                     std::string("G\0T", 3)};
  for (const std::string& m : bad_methods) {
    EXPECT_EQ("", bytes(restful_request(text_of(m), text_of(base), CText("b"))))
        << m;
  }
  // Gives a connection that was started anyway time to reach the upstream before the count is
  // read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, up.connections());
}

TEST_F(HttpClient, FailedConnectionsGiveNothing) {
  int port = unused_loopback_port();
  EXPECT_EQ(PLAT_NO_SOCKET, sock_connect("127.0.0.1", port));
  EXPECT_EQ("", bytes(http_get(CText(url_of(port, "/").c_str()))));
  EXPECT_EQ("", bytes(restful_request(CText("GET"),
                                      CText(url_of(port, "/").c_str()),
                                      CText(""))));
  // An empty host name is refused like an unreachable port.
  EXPECT_EQ(PLAT_NO_SOCKET, sock_connect("", 80));
}

TEST_F(HttpClient, ConnectGivesUpAtItsDeadline) {
  CStuckListener stuck;
  auto start = std::chrono::steady_clock::now();
  // CStuckListener accepts no connection here. With the 300 ms limit from SetUp, the 250 ms floor
  // allows for timer slack, and 2000 ms leaves room for slow machines.
  EXPECT_EQ(PLAT_NO_SOCKET, sock_connect("127.0.0.1", stuck.port()));
  int64_t ms = elapsed_ms(start);
  EXPECT_GE(ms, 250);
  EXPECT_LT(ms, 2000);
}

// When the limit of silence passes, the client treats it as the peer's close. A peer that says
// nothing gives "". A peer that sends a whole answer and then stays open still yields its body,
// for both http_get and restful_request.
TEST_F(HttpClient, SilenceEndsTheExchangeAsAClose) {
  upstream_answer silent{"", -1, 0, true};
  upstream_answer never_closes{"HTTP/1.0 200 OK\r\n\r\nall of it", -1, 0, true};
  {
    CScriptedUpstream up(silent);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", bytes(http_get(CText(url_of(up.port(), "/").c_str()))));
    EXPECT_LT(elapsed_ms(start), 2000);
  }
  {
    CScriptedUpstream up(never_closes);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("all of it",
              bytes(http_get(CText(url_of(up.port(), "/").c_str()))));
    EXPECT_LT(elapsed_ms(start), 2000);
  }
  {
    CScriptedUpstream up(never_closes);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("all of it",
              bytes(restful_request(CText("GET"),
                                    CText(url_of(up.port(), "/").c_str()),
                                    CText(""))));
    EXPECT_LT(elapsed_ms(start), 2000);
  }
}

TEST_F(HttpClient, AStopEndsAWaitWithinASecond) {
  // Without the short silence limit, only the stop flag can end the wait in time.
  unsetenv("VARNEL_UPSTREAM_SILENCE_MS");  // the full 30 s
  upstream_answer never_closes{"HTTP/1.0 200 OK\r\n\r\nso far", -1, 0, true};
  struct Case {
    bool restful;
    const char* want;  // a download keeps what it has; restful gives nothing
  };
  for (Case c : {Case{false, "so far"}, Case{true, ""}}) {
    // Set again each round, because the stopper of the previous round left it at 0.
    server_running = 1;
    CScriptedUpstream up(never_closes);
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      server_running = 0;
    });
    auto start = std::chrono::steady_clock::now();
    CText url(url_of(up.port(), "/").c_str());
    CText got = c.restful ? restful_request(CText("GET"), url, CText(""))
                          : http_get(url);
    // Joined before the checks, so the flag has been cleared before the next round sets it again.
    stopper.join();
    EXPECT_EQ(c.want, bytes(got));
    // 1500 ms against the 300 ms delay: the wait must notice the flag within about a second.
    EXPECT_LT(elapsed_ms(start), 1500);
  }
}

// Stands in for the server: listens on every address of the machine as the
// server does, takes its port as server_port, and leaves connections in
// its queue. The self-answer check says what free_threads says and
// records whether a connection was already waiting when it was asked.
class SelfConnection : public HttpClient {
 protected:
  // The port 0 bind lets the system choose a free port, which is read back into port and made the
  // server's own. Nothing ever accepts, so connections stay in the queue of 32. The check polls
  // with a zero timeout to record whether a connection was already waiting when it was asked.
  void SetUp() override {
    HttpClient::SetUp();
    listener = plat_tcp_socket();
    ASSERT_NE(PLAT_NO_SOCKET, listener);
    ASSERT_EQ(0, plat_bind_any(listener, 0));
    ASSERT_EQ(0, plat_listen(listener, 32));
    char address[16];
    ASSERT_EQ(0, plat_local_address(listener, address, &port));
    saved_port = global_param.server_port;
    global_param.server_port = port;
    free_threads = 0;
    asked_with_one_waiting = false;
    // The check uses only static members, so the lambda captures nothing.
    set_self_answer_check([] {
      pollfd p = {};
      p.fd = listener;
      p.events = POLLIN;
      if (poll(&p, 1, 0) > 0) asked_with_one_waiting = true;
      return free_threads > 0;
    });
  }
  void TearDown() override {
    // The check goes first, so nothing polls the listener after it is closed.
    set_self_answer_check(nullptr);
    global_param.server_port = saved_port;
    close_socket(listener);
    HttpClient::TearDown();
  }

  // true when sock_connect gives a socket (which it then closes).
  static bool connects(const char* host, int port) {
    plat_socket s = sock_connect(host, port);
    if (s == PLAT_NO_SOCKET) return false;
    close_socket(s);
    return true;
  }

  // Static, because the check lambda reads them. SetUp resets the last two for each test.
  static plat_socket listener;
  static int free_threads;
  static bool asked_with_one_waiting;
  int port = 0;
  int32_t saved_port = 0;
};

plat_socket SelfConnection::listener = PLAT_NO_SOCKET;
int SelfConnection::free_threads = 0;
bool SelfConnection::asked_with_one_waiting = false;

// The address this machine sends from towards the network (no packet is
// sent), or "" when it has none beside loopback.
std::string own_network_address() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  sockaddr_in from = {};
  socklen_t len = sizeof from;
  char text[INET_ADDRSTRLEN] = "";
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&from), &len) == 0)
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  close(s);
  std::string address = text;
  return address.rfind("127.", 0) == 0 || address == "0.0.0.0" ? ""
                                                                : address;
}

TEST_F(SelfConnection, FailsAtOnceWhenNoThreadIsFreeToAnswer) {
  std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
  // Windows reaches neither the rest of 127/8 nor 0.0.0.0 by default.
  if (!TEST_ON_WINDOWS) hosts.insert(hosts.end(), {"127.0.0.2", "0.0.0.0"});
  std::string own = own_network_address();
  if (!own.empty()) hosts.push_back(own);
  // Each host that reaches this machine must be refused while no thread is free, and allowed once
  // one is.
  for (const std::string& host : hosts) {
    free_threads = 0;
    EXPECT_FALSE(connects(host.c_str(), port)) << host;
    free_threads = 1;
    EXPECT_TRUE(connects(host.c_str(), port)) << host;
  }
  // The listener takes the port as a 16-bit number.
  free_threads = 0;
  // Port 40000 would become 105536, which is 40000 again in 16 bits; the check must compare the
  // same way and still refuse.
  global_param.server_port = port + 65536;
  EXPECT_FALSE(connects("127.0.0.1", port));
}

// With no thread free, only the server's own port is refused; another loopback server is reached
// normally. Once the check is cleared, the own port connects and the connection stays queued.
TEST_F(SelfConnection, LeavesOtherServersAlone) {
  free_threads = 0;
  CScriptedUpstream other(OK_ANSWER);
  EXPECT_TRUE(connects("127.0.0.1", other.port()));
  EXPECT_EQ("ok", bytes(http_get(CText(url_of(other.port(), "/").c_str()))));
  set_self_answer_check(nullptr);
  EXPECT_TRUE(connects("127.0.0.1", port));
}

// Once the connection is made, a free thread may already have taken it
// and count as busy: the check asked then would refuse it wrongly.
TEST_F(SelfConnection, IsDecidedBeforeTheConnectionExists) {
  free_threads = 1;
  EXPECT_TRUE(connects("127.0.0.1", port));
  // If the check had run after the connect, the queued connection would have set this flag.
  EXPECT_FALSE(asked_with_one_waiting);
}

// Nothing answers the queued connections: a request that went out would
// wait the full 30 s of silence.
TEST_F(SelfConnection, EveryOutboundRequestIsRefusedTheSameWay) {
  unsetenv("VARNEL_UPSTREAM_SILENCE_MS");
  free_threads = 0;
  auto start = std::chrono::steady_clock::now();
  CText url(url_of(port, "/").c_str());
  set_http_loader(http_get);
  CText loaded("old");
  // As with any failed fetch, the load succeeds with an empty text.
  EXPECT_EQ(0, load_text(&loaded, url.c_str()));
  set_http_loader(nullptr);
  EXPECT_EQ("", bytes(loaded));
  EXPECT_EQ("", bytes(http_get(url)));
  EXPECT_EQ("", bytes(restful_request(CText("POST"), url, CText("b"))));
  EXPECT_LT(elapsed_ms(start), 2000);
}

}  // namespace
