// The real binary with clients that read slowly or not at all, at the real
// 30-second limit: a client that takes nothing loses its thread 30 s after
// the last bytes it took, however much the server's own buffers still
// accept, and a client that takes a little now and then keeps it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "tests/e2e/server_fixture.h"

namespace {

// Far more than the kernel buffers of both ends can hold, so the server's
// send waits on the client until the end.
const size_t BIG_FILE_BYTES = 32u << 20;
const char BIG_REQUEST[] = "GET /big.bin HTTP/1.0\r\n\r\n";
// The README's limit and the slack the checks allow around it.
const int64_t LIMIT_MS = 30000;
const int64_t SLACK_MS = 10000;

// Bytes that differ from place to place, so a lost or repeated block shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++)
    bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return bytes;
}

bool send_text(int fd, const std::string& s) {
  return send(fd, s.data(), s.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(s.size());
}

// A client that asks for the big file and never reads: -1 when the
// answer did not begin (so its thread is not in the send).
int stalled_client(const CTestServer& server) {
  int fd = server.connect_client();
  if (fd < 0) return -1;
  if (!send_text(fd, BIG_REQUEST) || !readable_within(fd, 10000)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The receive buffer is made small before the connection, so the window
// it offers is small from the start and opens by the few bytes read.
int connect_with_small_window(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 8192;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "<no header>" : answer.substr(end + 4);
}

// Each scenario runs on its own server and thread, and reports what the
// test body checks.
struct outcome {
  std::string error;   // what went wrong before the measurement, if anything
  int64_t held_ms = 0;
  std::string answer;  // the answer under test, whole or its body
  int exit_code = -2;
};

// Starts the server with big.bin holding the bytes; false, with the
// outcome's error, when it did not come up.
bool start_with_big_file(CTestServer* server, const std::string& bytes,
                         outcome* out) {
  server->put("htdocs/big.bin", bytes);
  if (server->start()) return true;
  out->error = "no server";
  return false;
}

// Three clients that hold the three threads and read nothing.
std::vector<int> stall_three(const CTestServer& server, outcome* out) {
  std::vector<int> stalled;
  for (int i = 0; i < 3; i++) {
    int fd = stalled_client(server);
    if (fd < 0) out->error = "a stalled client's answer did not begin";
    if (fd >= 0) stalled.push_back(fd);
  }
  return stalled;
}

// Three clients hold the three threads and read nothing; a fourth asks
// for a small file and is answered once their sends give up.
outcome fourth_client_after_three_stall() {
  outcome out;
  CTestServer server;
  server.put("htdocs/a.txt", "a");
  if (!start_with_big_file(&server, std::string(BIG_FILE_BYTES, 'b'), &out))
    return out;
  int64_t began = steady_ms();
  std::vector<int> stalled = stall_three(server, &out);
  int fourth = server.connect_client();
  if (!send_text(fourth, "GET /a.txt HTTP/1.0\r\n\r\n")) out.error = "fourth";
  out.answer = read_all(fourth, static_cast<int>(LIMIT_MS + 3 * SLACK_MS));
  out.held_ms = steady_ms() - began;
  close(fourth);
  for (int fd : stalled) close(fd);
  out.exit_code = server.stop();
  return out;
}

// A client whose receive buffer is small reads 4 KiB every 1.5 s for
// longer than the limit (each read opens its window a little, and so
// acknowledges a few bytes more), then the rest at once.
outcome steady_reader_gets_the_whole_file() {
  outcome out;
  CTestServer server;
  if (!start_with_big_file(&server, patterned(BIG_FILE_BYTES / 2), &out))
    return out;
  int fd = connect_with_small_window(server.port());
  if (!send_text(fd, BIG_REQUEST)) out.error = "request";
  int64_t began = steady_ms();
  std::string answer;
  char block[4096];
  while (steady_ms() - began < LIMIT_MS + 6000) {
    ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    answer.append(block, static_cast<size_t>(n));
    usleep(1500000);
  }
  out.held_ms = steady_ms() - began;
  answer += read_all(fd, 60000);
  close(fd);
  out.answer = body_of(answer);
  out.exit_code = server.stop();
  return out;
}

// A stop while three sends are held ends once they give up.
outcome stop_while_sends_are_held() {
  outcome out;
  CTestServer server;
  if (!start_with_big_file(&server, std::string(BIG_FILE_BYTES, 'b'), &out))
    return out;
  int64_t began = steady_ms();
  std::vector<int> stalled = stall_three(server, &out);
  server.signal(SIGTERM);
  out.exit_code = server.wait_exit(static_cast<int>(LIMIT_MS + 3 * SLACK_MS));
  out.held_ms = steady_ms() - began;
  for (int fd : stalled) close(fd);
  return out;
}

// The three run side by side: each waits out the limit once.
TEST(SlowClients, TakingNothingForTheLimitEndsTheSendAndTakingALittleDoesNot) {
  std::future<outcome> fourth =
      std::async(std::launch::async, fourth_client_after_three_stall);
  std::future<outcome> steady =
      std::async(std::launch::async, steady_reader_gets_the_whole_file);
  std::future<outcome> stop =
      std::async(std::launch::async, stop_while_sends_are_held);

  outcome f = fourth.get();
  EXPECT_EQ("", f.error);
  EXPECT_EQ("a", body_of(f.answer)) << f.answer.substr(0, 200);
  EXPECT_GT(f.held_ms, LIMIT_MS - SLACK_MS) << "cut before the limit";
  EXPECT_LT(f.held_ms, LIMIT_MS + SLACK_MS) << "held past the limit";
  EXPECT_EQ(0, f.exit_code);

  outcome s = steady.get();
  EXPECT_EQ("", s.error);
  EXPECT_GT(s.held_ms, LIMIT_MS);
  EXPECT_EQ(BIG_FILE_BYTES / 2, s.answer.size());
  EXPECT_TRUE(s.answer == patterned(BIG_FILE_BYTES / 2)) << "body differs";
  EXPECT_EQ(0, s.exit_code);

  outcome t = stop.get();
  EXPECT_EQ("", t.error);
  EXPECT_EQ(0, t.exit_code);
  EXPECT_LT(t.held_ms, LIMIT_MS + SLACK_MS) << "the stop waited past the limit";
}

}  // namespace
