// The real binary under pages that would take it down: a text grown past
// what a text holds, a page that never ends when the server is told to
// stop, and a POST of hundreds of thousands of fields.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/server_fixture.h"

namespace {

std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "<no header>" + answer : answer.substr(end + 4);
}

TEST(TextSizeLimit, AGrowingTextEndsItsPageAndTheServerGoesOn) {
  CTestServer server;
  // 31 doublings: the last one would make 2^31 bytes.
  server.put("htdocs/grow.jss",
             "<? var s = \"x\"; for (var i = 0; i < 31; i++) { s = s + s; } ?>"
             "unreached");
  server.put("htdocs/ok.txt", "still here");
  ASSERT_TRUE(server.start());
  // Copying texts of up to a gigabyte takes seconds on a busy machine (more
  // under the sanitizers), and the page sends nothing until it ends.
  int fd = server.connect_client();
  ASSERT_GE(fd, 0);
  std::string request = "GET /grow.jss HTTP/1.0\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(request.size()),
            send(fd, request.data(), request.size(), 0));
  std::string answer = read_all(fd, 120000);
  close(fd);
  EXPECT_EQ(0u, body_of(answer).find("SCRIPT ERROR: Error at ")) << answer.substr(0, 200);
  EXPECT_NE(std::string::npos, answer.find("): Text too long\n")) << answer.substr(0, 200);
  EXPECT_EQ(std::string::npos, answer.find("unreached"));
  EXPECT_EQ("still here", body_of(server.get("/ok.txt")));
  EXPECT_EQ(0, server.stop());
}

// Three nested loops, each within the pass limit: 5 * 10^11 passes.
const char ENDLESS_PAGE[] =
    "<? for (a = 0; a < 8000; a++) { for (b = 0; b < 8000; b++) {"
    " for (c = 0; c < 8000; c++) { } } } ?>never";

TEST(StopDuringAPage, AnEndlessPageEndsAndTheExitCompletes) {
  CTestServer server;
  server.put("htdocs/endless.jss", ENDLESS_PAGE);
  ASSERT_TRUE(server.start());
  int fd = server.connect_client();
  ASSERT_GE(fd, 0);
  std::string request = "GET /endless.jss HTTP/1.0\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(request.size()),
            send(fd, request.data(), request.size(), 0));
  EXPECT_FALSE(readable_within(fd, 500)) << "the page should still run";
  server.signal(SIGTERM);
  // The page gets about five seconds, then ends at its next pass.
  EXPECT_EQ(0, server.wait_exit(20000));
  std::string answer = read_all(fd, 1000);
  close(fd);
  EXPECT_EQ(0u, body_of(answer).find("SCRIPT ERROR: Error at ")) << answer;
  EXPECT_NE(std::string::npos, answer.find("): Server stopped\n")) << answer;
}

// Commands that wait, in each platform's command language: Windows has no
// sleep, and ping waits a second between its echoes.
const char* const WAIT_FOREVER =
    TEST_ON_WINDOWS
        ? "start /b ping -n 1000 127.0.0.1 >nul & ping -n 1000 127.0.0.1 >nul"
        : "sleep 1000 & sleep 1000";
const char* const WAIT_A_SECOND =
    TEST_ON_WINDOWS ? "ping -n 2 127.0.0.1 >nul" : "sleep 1";

// A command that never ends, and what it started, are killed once the
// pages' time is up, so the exit completes.
TEST(StopDuringAPage, ACommandWithoutEndIsKilledAndTheExitCompletes) {
  CTestServer server;
  server.put("htdocs/wait.jss", std::string("<? command(\"") + WAIT_FOREVER +
                                    "\"); print(\"after\"); ?>");
  ASSERT_TRUE(server.start());
  int fd = server.connect_client();
  ASSERT_GE(fd, 0);
  std::string request = "GET /wait.jss HTTP/1.0\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(request.size()),
            send(fd, request.data(), request.size(), 0));
  EXPECT_FALSE(readable_within(fd, 500)) << "the command should still run";
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait_exit(20000));
  std::string answer = read_all(fd, 1000);
  close(fd);
  EXPECT_NE(std::string::npos, answer.find("): Server stopped\n")) << answer;
  EXPECT_EQ(std::string::npos, answer.find("after")) << answer;
}

TEST(StopDuringAPage, PagesThatEndWithinTheGraceFinishAsUsual) {
  CTestServer server("system_password pw\n");
  // Blocked for a second in a command, then a loop and a call: all within
  // the time the stop gives.
  const std::string wait = std::string("command(\"") + WAIT_A_SECOND + "\");";
  server.put("htdocs/slow.jss",
             "<? " + wait + " for (i = 0; i < 8000; i++) { } print(\"slow\"); ?>");
  server.put("htdocs/stop.jss",
             "<? shutdown(\"pw\"); " + wait + " for (i = 0; i < 8000; i++) { }"
             " print(\"stopped\"); ?>");
  ASSERT_TRUE(server.start());
  int fd = server.connect_client();
  ASSERT_GE(fd, 0);
  std::string request = "GET /slow.jss HTTP/1.0\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(request.size()),
            send(fd, request.data(), request.size(), 0));
  usleep(200 * 1000);  // the slow page is in its command now
  EXPECT_EQ("stopped", body_of(server.get("/stop.jss")));
  EXPECT_EQ("slow", body_of(read_all(fd, 10000)));
  close(fd);
  EXPECT_EQ(0, server.wait_exit(20000));
}

// "f0=0&f1=1&..." with n fields.
std::string many_fields(int n) {
  std::string body;
  for (int i = 0; i < n; i++) {
    if (i > 0) body += '&';
    body += "f" + std::to_string(i) + "=" + std::to_string(i);
  }
  return body;
}

TEST(ManyPostFields, EveryFieldArrives) {
  CTestServer server;
  server.put("htdocs/count.jss",
             "<? k = Object.keys(_POST); print(k.length + \"|\" + _POST.f0 + \"|\" +"
             " _POST.f99999 + \"|\" + _POST.f399999); ?>");
  ASSERT_TRUE(server.start());
  struct Case {
    int fields;
    const char* out;
  };
  const Case cases[] = {
      {100000, "100000|0|99999|undefined"},
      {400000, "400000|0|99999|399999"},
  };
  for (const Case& c : cases) {
    std::string body = many_fields(c.fields);
    std::string answer = server.request(
        "POST /count.jss HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body);
    EXPECT_EQ(c.out, body_of(answer)) << c.fields;
  }
  EXPECT_EQ(0, server.stop());
}

}  // namespace
