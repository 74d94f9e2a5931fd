// Sends to a peer that takes little or nothing: the send time-out counts
// from the last bytes the peer took, across calls and whatever the
// system's own buffers still accept, and a peer that takes a little now
// and then keeps its connection.
#include <gtest/gtest.h>

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/platform_kind.h"
#include "tests/support/temp_dir.h"

namespace {

const int TIMEOUT_MS = 1000;
// What the checks allow past the time-out: a busy machine is slow.
const int64_t SLACK_MS = 3000;

int set_option(int s, int option, int value) {
  return setsockopt(s, SOL_SOCKET, option,
                    reinterpret_cast<const char*>(&value), sizeof value);
}

// A loopback connection accepted from a listener with the send time-out,
// so the sending end starts with it as the server's connections do.
struct connection {
  plat_socket sender = PLAT_NO_SOCKET;
  int peer = -1;
  ~connection() {
    if (sender != PLAT_NO_SOCKET) plat_close_socket(sender);
    if (peer >= 0) close(peer);
  }
};

// peer_buffer, when not 0, is the peer's receive buffer, set before it
// connects so that its window is small from the start.
void connect_pair(connection* c, int timeout_ms, int peer_buffer = 0) {
  plat_socket listener = plat_tcp_socket();
  ASSERT_NE(PLAT_NO_SOCKET, listener);
  ASSERT_EQ(0, plat_bind_any(listener, 0));
  ASSERT_EQ(0, plat_listen(listener, 1));
  ASSERT_EQ(0, plat_set_send_timeout(listener, timeout_ms));
  char address[16];
  int port = 0;
  ASSERT_EQ(0, plat_local_address(listener, address, &port));
  c->peer = socket(AF_INET, SOCK_STREAM, 0);
  if (peer_buffer) set_option(c->peer, SO_RCVBUF, peer_buffer);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(0, connect(c->peer, reinterpret_cast<sockaddr*>(&to), sizeof to));
  c->sender = plat_accept(listener);
  plat_close_socket(listener);
  ASSERT_NE(PLAT_NO_SOCKET, c->sender);
}

// Bytes that differ from place to place, so a lost or repeated block shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++)
    bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return bytes;
}

// Ways to send a peer more than the system can hold for it: blocks of
// plat_send, or one file through plat_send_file (where the system can).
// Each sends until a send fails; the errno of that failure.
int send_blocks(plat_socket s) {
  std::vector<char> block(16384, 'x');
  while (plat_send(s, block.data(), static_cast<int>(block.size())) > 0) {
  }
  return errno;
}

// Four times what the system buffers for one connection at most.
const int FILE_BYTES = 16 << 20;

int send_a_file(plat_socket s) {
  int fd = plat_open_read("big.bin");
  if (fd < 0) return -1;
  int64_t offset = 0;
  while (plat_send_file(s, fd, &offset, FILE_BYTES) > 0) {
  }
  int err = errno;
  plat_close(fd);
  return err;
}

struct sender_way {
  const char* name;
  int (*send_until_failure)(plat_socket);
};
const sender_way SENDER_WAYS[] = {{"plat_send", send_blocks},
                                  {"plat_send_file", send_a_file}};

class PlatformSends : public testing::Test {
 protected:
  void SetUp() override {
    enter_fresh_temp_dir();
    write_file("big.bin", std::string(FILE_BYTES, 'f'));
  }
  void TearDown() override { leave_and_remove_temp_dir(); }
  // Windows sends files through plat_send.
  bool skipped(const sender_way& way) const {
    return TEST_ON_WINDOWS && way.send_until_failure == send_a_file;
  }
};

TEST_F(PlatformSends, EndOnceThePeerTakesNothingForTheTimeOut) {
  for (const sender_way& way : SENDER_WAYS) {
    if (skipped(way)) continue;
    SCOPED_TRACE(way.name);
    connection c;
    connect_pair(&c, TIMEOUT_MS);
    // The peer's side takes bytes at first, until its buffer is full.
    int64_t began = plat_monotonic_ms();
    EXPECT_EQ(ETIMEDOUT, way.send_until_failure(c.sender));
    int64_t held_ms = plat_monotonic_ms() - began;
    EXPECT_GE(held_ms, TIMEOUT_MS - 100);
    EXPECT_LT(held_ms, TIMEOUT_MS + SLACK_MS);
    // The connection sends no more: a later send fails at once.
    began = plat_monotonic_ms();
    EXPECT_EQ(-1, plat_send(c.sender, "x", 1));
    EXPECT_LT(plat_monotonic_ms() - began, 500);
  }
}

#ifndef _WIN32
// The system grows a connection's send buffer by itself now and then, and
// each time takes more bytes although the peer took none; here the buffer
// is grown by hand, every 200 ms for 8 s. (Windows keeps it fixed.)
TEST_F(PlatformSends, RoomTheSystemMakesWhileThePeerTakesNothingIsNoProgress) {
  for (const sender_way& way : SENDER_WAYS) {
    SCOPED_TRACE(way.name);
    connection c;
    connect_pair(&c, TIMEOUT_MS);
    std::atomic<bool> done{false};
    std::thread grower([&] {
      for (int i = 0; i < 40 && !done.load(); i++) {
        usleep(200000);
        int bytes = 0;
        socklen_t len = sizeof bytes;
        getsockopt(c.sender, SOL_SOCKET, SO_SNDBUF, &bytes, &len);
        set_option(c.sender, SO_SNDBUF, bytes / 2 + 65536);  // read doubled
      }
    });
    int64_t began = plat_monotonic_ms();
    EXPECT_EQ(ETIMEDOUT, way.send_until_failure(c.sender));
    int64_t held_ms = plat_monotonic_ms() - began;
    done.store(true);
    grower.join();
    EXPECT_LT(held_ms, TIMEOUT_MS + SLACK_MS);
  }
}
#endif

// A peer with a small window reads 2 KiB every 200 ms for several
// time-outs, each read acknowledging a little: too little for the socket
// to show room. The send, far larger than the buffers, is held all that
// time and then ends whole.
TEST_F(PlatformSends, APeerThatTakesALittleAtATimeKeepsTheSendGoing) {
  const int timeout_ms = 2000;
  connection c;
  connect_pair(&c, timeout_ms, 4096);
  // Windows keeps a connection's send buffer small; Linux lets it grow to
  // a few MiB.
  const std::string bytes = patterned(TEST_ON_WINDOWS ? 2u << 20 : 8u << 20);
  int sent = 0;
  int64_t sent_at = 0;
  std::thread sender([&] {
    sent = plat_send(c.sender, bytes.data(), static_cast<int>(bytes.size()));
    sent_at = plat_monotonic_ms();
  });
  std::string got;
  char block[2048];
  const int64_t began = plat_monotonic_ms();
  int64_t slow_until = began + 3 * timeout_ms;
  while (plat_monotonic_ms() < slow_until) {
    int n = static_cast<int>(recv(c.peer, block, sizeof block, 0));
    if (n <= 0) break;
    got.append(block, static_cast<size_t>(n));
    usleep(200000);
  }
  EXPECT_LT(got.size(), bytes.size() / 2) << "the send was never held";
  char rest[65536];
  while (got.size() < bytes.size()) {
    int n = static_cast<int>(recv(c.peer, rest, sizeof rest, 0));
    if (n <= 0) break;
    got.append(rest, static_cast<size_t>(n));
  }
  sender.join();
  EXPECT_EQ(static_cast<int>(bytes.size()), sent);
  EXPECT_GE(sent_at, slow_until);
  EXPECT_TRUE(got == bytes) << got.size() << " bytes arrived";
}

}  // namespace
