// The life of the real binary: start-up in its program folder, failures
// at start, three requests at once, the header deadline and the orderly
// stop, also of pages inside long natives.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server_fixture.h"

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

int64_t ms_since(clock_type::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             clock_type::now() - t)
      .count();
}

bool send_text(int fd, const std::string& s) {
  return send(fd, s.data(), s.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(s.size());
}

TEST(StartUp, EmptiesTheWorkFolderOfPlainFilesOnly) {
  CTestServer server;
  server.put("work/a.txt", "a");
  server.put("work/sub/b.txt", "b");
  server.put("work/z.txt", "z");
  ASSERT_TRUE(server.start());
  EXPECT_FALSE(fs::exists(server.dir() + "/work/a.txt"));
  EXPECT_TRUE(fs::exists(server.dir() + "/work/sub/b.txt"));
  EXPECT_FALSE(fs::exists(server.dir() + "/work/z.txt"));
  EXPECT_EQ(0, server.stop());
}

// A name here may hold a line end or a backslash, which the folder listing
// of the work folder cannot tell from its own line ends and separators.
TEST(StartUp, EmptiesTheWorkFolderWithoutTouchingFilesBesideIt) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "Windows names hold no LF nor \\";
  CTestServer server;
  server.put("victim.txt", "keep");
  server.put("victim2.txt", "keep");
  server.put("work/x\nvictim.txt", "x");
  server.put("work/..\\victim2.txt", "y");
  server.put("work/a.txt", "a");
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(fs::exists(server.dir() + "/victim.txt"));
  EXPECT_TRUE(fs::exists(server.dir() + "/victim2.txt"));
  EXPECT_FALSE(fs::exists(server.dir() + "/work/a.txt"));
  EXPECT_EQ(0, server.stop());
}

TEST(StartUp, MakesTheWorkFolderWhenMissing) {
  CTestServer server;
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(fs::is_directory(server.dir() + "/work"));
  EXPECT_EQ(0, server.stop(30000, SIGINT));
}

TEST(StartUp, RunsFromAFolderWhoseNameEndsInAMultiByteCharacter) {
  CTestServer server("", "\xE3\x83\x97\xE3\x83\xAD");
  server.put("htdocs/a.txt", "a");
  ASSERT_TRUE(server.start());
  EXPECT_EQ(0u, server.get("/a.txt").find("HTTP/1.0 200 OK\r\n"));
  EXPECT_TRUE(fs::is_directory(server.dir() + "/work"));
  EXPECT_EQ(0, server.stop());
}

TEST(StartUp, EndsWithMinusOneWhenTheDocumentRootIsMissing) {
  CTestServer server("document_root /nowhere\n");
  ASSERT_TRUE(server.start(false));
  // Windows keeps all 32 bits of the code; POSIX keeps its low byte.
  EXPECT_EQ(TEST_ON_WINDOWS ? -1 : 255, server.wait_exit(10000));
}

TEST(StartUp, ReportsABusyPortAndGoesOnRunning) {
  CTestServer server;
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  ASSERT_EQ(0, bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(busy, 1));
  ASSERT_TRUE(server.start(false));
  // Windows writes the standard error stream's line ends as "\r\n".
  const std::string eol = TEST_ON_WINDOWS ? "\r\n" : "\n";
  const std::string said = "bind: Address already in use" + eol +
                           "Not serving on port " +
                           std::to_string(server.port()) +
                           "; the program runs on until it is stopped" + eol;
  for (int i = 0; i < 500 && server.stderr_text().size() < said.size(); i++)
    usleep(10000);
  EXPECT_EQ(said, server.stderr_text());
  EXPECT_EQ(-1, server.wait_exit(200));  // still running
  EXPECT_EQ(0, server.stop());
  close(busy);
}

TEST(Stop, FinishesTheFileInHandThenExits) {
  CTestServer server;
  const size_t size = 32u << 20;
  server.put("htdocs/big.bin", std::string(size, 'b'));
  ASSERT_TRUE(server.start());
  int fd = server.connect_client();
  ASSERT_TRUE(send_text(fd, "GET /big.bin HTTP/1.0\r\n\r\n"));
  char first[4096];
  // The answer has begun; the first read may hold the header alone.
  ssize_t first_len = recv(fd, first, sizeof first, 0);
  ASSERT_GT(first_len, 0);
  server.signal(SIGTERM);
  usleep(200000);
  std::string rest = read_all(fd, 30000);
  close(fd);
  EXPECT_EQ(0, server.wait_exit(30000));
  std::string header_end = "\r\n\r\n";
  std::string all = std::string(first, static_cast<size_t>(first_len)) + rest;
  size_t body_start = all.find(header_end) + 4;
  size_t received = all.size() - body_start;
  EXPECT_EQ(size, received);
  EXPECT_EQ(-1, server.connect_client());
}

TEST(Stop, ClientsLeavingMidAnswerDoNotHurtTheServer) {
  CTestServer server;
  server.put("htdocs/big.bin", std::string(8u << 20, 'b'));
  server.put("htdocs/a.txt", "hello\n");
  ASSERT_TRUE(server.start());
  for (int i = 0; i < 5; i++) {
    int fd = server.connect_client();
    ASSERT_TRUE(send_text(fd, "GET /big.bin HTTP/1.0\r\n\r\n"));
    char some[1024];
    recv(fd, some, sizeof some, 0);
    close(fd);
  }
  EXPECT_EQ(0u, server.get("/a.txt").find("HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ(0, server.stop());
}

// Three clients that send no whole header hold the three accept threads
// only until the header deadline; a fourth waits, then is answered.
TEST(Concurrency, ServesThreeAtOnceAndDropsIdleClientsAtTheDeadline) {
  CTestServer server;
  server.put("htdocs/a.txt", "hello\n");
  ASSERT_TRUE(server.start());
  clock_type::time_point began = clock_type::now();
  int silent = server.connect_client();
  int partial = server.connect_client();
  int trickle = server.connect_client();
  ASSERT_TRUE(send_text(partial, "GET /a.txt HTTP/1.0\r\n"));
  usleep(300000);
  int fourth = server.connect_client();
  ASSERT_TRUE(send_text(fourth, "GET /a.txt HTTP/1.0\r\n\r\n"));
  EXPECT_FALSE(readable_within(fourth, 1000));
  // A byte every half second does not move the deadline.
  while (ms_since(began) < 9000 && !readable_within(trickle, 500))
    send_text(trickle, "X");

  for (int fd : {silent, partial, trickle}) {
    EXPECT_EQ("", read_all(fd, 5000));
    close(fd);
  }
  EXPECT_LT(ms_since(began), 12000);
  std::string answer = read_all(fourth, 5000);
  close(fourth);
  EXPECT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ(0, server.stop());
}

TEST(Stop, DoesNotWaitLongerThanTheDeadlineForIdleClients) {
  CTestServer server;
  ASSERT_TRUE(server.start());
  int idle[3];
  for (int& fd : idle) fd = server.connect_client();
  usleep(200000);
  clock_type::time_point began = clock_type::now();
  EXPECT_EQ(0, server.stop(15000));
  EXPECT_LT(ms_since(began), 12000);
  for (int fd : idle) {
    EXPECT_EQ("", read_all(fd, 1000));
    close(fd);
  }
}

// 262144 members, each the same text of 4 MiB, and a text of that length
// that differs only in its last byte: every comparison reads the 4 MiB, a
// terabyte in all, far longer than the stop waits. The dump sends the
// header at once, so the test knows the native has begun.
const char LONG_NATIVE_SETUP[] =
    "<? t = \"a\"; for (i = 0; i < 22; i++) { t = t + t; }"
    " u = t.substring(0, 4194303) + \"b\"; a = [];"
    " for (i = 0; i < 512; i++) { for (j = 0; j < 512; j++) {"
    " a[i * 512 + j] = t; } } ready = 1; ready.dump(); ";

// Natives working through long arrays notice the stop: it ends them within
// its five seconds and a little more, and the exit completes.
TEST(Stop, EndsPagesInLongNativesWithinItsTime) {
  CTestServer server;
  const char* const calls[] = {"r = a.contains(u);", "a.remove(u);"};
  std::vector<int> clients;
  for (size_t i = 0; i < sizeof calls / sizeof *calls; i++) {
    std::string name = "long" + std::to_string(i) + ".jss";
    server.put("htdocs/" + name,
               std::string(LONG_NATIVE_SETUP) + calls[i] + " ?>unreached");
  }
  ASSERT_TRUE(server.start());
  for (size_t i = 0; i < sizeof calls / sizeof *calls; i++) {
    int fd = server.connect_client();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_text(fd, "GET /long" + std::to_string(i) +
                                  ".jss HTTP/1.0\r\n\r\n"));
    clients.push_back(fd);
  }
  // Building the array takes a while in sanitized builds.
  for (int fd : clients) ASSERT_TRUE(readable_within(fd, 120000));
  clock_type::time_point stopped = clock_type::now();
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait_exit(120000));
  EXPECT_LT(ms_since(stopped), 15000);
  for (size_t i = 0; i < clients.size(); i++) {
    std::string answer = read_all(clients[i], 1000);
    close(clients[i]);
    EXPECT_NE(std::string::npos, answer.find("): Server stopped\n"))
        << calls[i] << answer.substr(0, 300);
    EXPECT_EQ(std::string::npos, answer.find("unreached")) << calls[i];
  }
}

}  // namespace
