// The real binary asked by its own outbound requests (proxy hops,
// loadFromFile, restful) to fetch from itself: a request that can be
// answered still works, one that would need a fourth accept thread fails
// at once, and other clients are served meanwhile.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/server_fixture.h"

namespace {

const char NOT_FOUND[] =
    "HTTP/1.0 404 Not Found\r\nServer: Varnel \r\nContent-Type: text/html\r\n"
    "Content-Length: 9\r\n\r\nNot Found";

std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "<no header>" + answer
                                  : answer.substr(end + 4);
}

// Generous for a busy machine and the sanitizer or Wine builds, and far
// below the 30 s an exchange may stay silent: a chain that waited on
// itself would take that long.
const int64_t PROMPT_MS = 5000;

class SelfRequest : public testing::Test {
 protected:
  void SetUp() override {
    server.put("htdocs/a.txt", "plain file");
    ASSERT_TRUE(server.start());
    self = "http://127.0.0.1:" + std::to_string(server.port());
  }
  void TearDown() override { EXPECT_EQ(0, server.stop()); }

  // The body of a GET of target once it is want, each try prompt. Chains
  // that need every thread get a few tries: the thread that answered the
  // previous request may not be counted free again yet when the next one
  // arrives.
  std::string body_once(const std::string& target, const std::string& want) {
    std::string body;
    for (int tries = 0; tries < 5 && body != want; tries++) {
      int64_t start = steady_ms();
      body = body_of(server.get(target));
      EXPECT_LT(steady_ms() - start, PROMPT_MS) << target;
    }
    return body;
  }

  std::string hops(int n, const std::string& path) const {
    std::string target;
    for (int i = 0; i < n; i++) target += "/-.-" + self;
    return target + path;
  }

  // Sends the request on its own connection and, while it runs, asks for
  // a.txt: that answer comes promptly, and so does the request's own,
  // which is returned.
  std::string while_served(const std::string& target) {
    int fd = server.connect_client();
    EXPECT_GE(fd, 0);
    std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(static_cast<ssize_t>(request.size()),
              send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    int64_t start = steady_ms();
    // Time for a chain that would wait on itself to take every thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ("plain file", body_of(server.get("/a.txt")));
    EXPECT_LT(steady_ms() - start, PROMPT_MS) << "a plain request waited";
    std::string answer = read_all(fd, 60000);
    close(fd);
    EXPECT_LT(steady_ms() - start, PROMPT_MS) << target;
    return answer;
  }

  CTestServer server;
  std::string self;
};

// Each hop holds an accept thread while it waits for the next; the third
// would need a fourth.
TEST_F(SelfRequest, ProxyHopsToItselfWorkWhileAThreadIsFreeToAnswer) {
  for (int n : {1, 2})
    EXPECT_EQ("plain file", body_once(hops(n, "/a.txt"), "plain file")) << n;
  for (int n : {3, 5}) {
    int64_t start = steady_ms();
    EXPECT_EQ(NOT_FOUND, server.get(hops(n, "/a.txt"))) << n;
    EXPECT_LT(steady_ms() - start, PROMPT_MS) << n;
  }
}

TEST_F(SelfRequest, AProxyChainToItselfLeavesOthersServed) {
  std::string answer = while_served(hops(3, "/a.txt"));
  // However many threads the plain request leaves it, three hops cannot
  // be served: the chain ends with the 404 page.
  EXPECT_EQ(NOT_FOUND, answer);
}

// A page that loads itself nests as deep as there are threads to run it;
// the innermost load fails and gives "".
TEST_F(SelfRequest, APageThatLoadsItselfEndsAtOnce) {
  server.put("htdocs/itself.jss",
             "<? print(\"[\" + loadFromFile(\"" + self +
                 "/itself.jss\") + \"]\"); ?>");
  server.put("htdocs/rest.jss",
             "<? print(\"(\" + restful(\"GET\", \"" + self +
                 "/rest.jss\", \"\") + \")\"); ?>");
  EXPECT_EQ("[[[]]]", body_once("/itself.jss", "[[[]]]"));
  EXPECT_EQ("((()))", body_once("/rest.jss", "((()))"));

  // With a plain request taking a thread meanwhile, the nesting may stop
  // earlier.
  std::string nested = body_of(while_served("/itself.jss"));
  EXPECT_TRUE(nested == "[[[]]]" || nested == "[[]]" || nested == "[]")
      << nested;
}

TEST_F(SelfRequest, APageLoadsAnotherPageOfTheSameServer) {
  server.put("htdocs/inner.jss", "<? print(\"in\" + \"ner\"); ?>");
  server.put("htdocs/outer.jss",
             "<? print(loadFromFile(\"" + self + "/inner.jss\") + \"|\" + "
             "loadFromFile(\"http://localhost:" +
                 std::to_string(server.port()) + "/a.txt\")); ?>");
  EXPECT_EQ("inner|plain file", body_of(server.get("/outer.jss")));
}

}  // namespace
