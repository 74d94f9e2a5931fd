// The platform layer's Windows results: file tests and path rules, 32-bit
// number reading, the per-thread generator, a thread's end work, the date
// formats and the addresses of a connection.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

class PlatformFiles : public testing::Test {
 protected:
  void SetUp() override {
    base = enter_fresh_temp_dir();
    std::filesystem::create_directories("dir/sub");
    write_file("dir/b.txt", "b");
    write_file("dir/a.txt", "a");
  }
  void TearDown() override { leave_and_remove_temp_dir(); }
  std::string base;
};

// The cases pin the path rules. Both '/' and '\\' separate folders. A trailing separator, the root
// and "//" or "\\\\" network-style paths find nothing. Wildcards match only in the last name, and
// "[" is matched as an ordinary byte.
TEST_F(PlatformFiles, FindFirstKeepsTheWindowsRules) {
  struct Case { std::string path; int found; };
  const Case cases[] = {
      {"dir/a.txt", PLAT_FOUND_FILE},
      {"dir\\a.txt", PLAT_FOUND_FILE},
      {"dir", PLAT_FOUND_DIR},
      {"dir/", PLAT_FOUND_NONE},
      {"dir\\", PLAT_FOUND_NONE},
      {"/", PLAT_FOUND_NONE},
      {"/.", PLAT_FOUND_NONE},
      {"/tmp/..", PLAT_FOUND_NONE},
      {"//" + base.substr(1) + "/dir", PLAT_FOUND_NONE},
      {"\\\\" + base.substr(1) + "/dir", PLAT_FOUND_NONE},
      {"dir/*.txt", PLAT_FOUND_FILE},
      {"dir/s?b", PLAT_FOUND_DIR},
      {"dir/*", PLAT_FOUND_FILE},  // a.txt comes first by name
      {"dir/missing*", PLAT_FOUND_NONE},
      // Wildcards in folder names find nothing, and none leaves its folder.
      {"d?r/a.txt", PLAT_FOUND_NONE},
      {"*/a.txt", PLAT_FOUND_NONE},
      {"dir/sub/.?", PLAT_FOUND_NONE},
      {"dir/sub/*", PLAT_FOUND_NONE},
      {"dir/[ab].txt", PLAT_FOUND_NONE},  // "[" is a plain byte
      {"dir/*.t?t", PLAT_FOUND_FILE},
      {"", PLAT_FOUND_NONE},
      {base + "/dir", PLAT_FOUND_DIR},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.found, plat_find_first(c.path.c_str())) << c.path;
}

// plat_open_read returns -1 for a folder or a network-style path. When given a size pointer, it
// stores the file's length: 1 byte for the "a" written in SetUp. plat_access_exists answers 0 for
// an existing folder and -1 for a network path.
TEST_F(PlatformFiles, OpensNoFolderAndNoNetworkPath) {
  EXPECT_EQ(-1, plat_open_read("dir"));
  // base.substr(1) drops the leading '/', so "//" plus the rest names the temp folder as a network
  // path.
  EXPECT_EQ(-1, plat_open_read(("//" + base.substr(1) + "/dir/a.txt").c_str()));
  int64_t size = -1;
  int fd = plat_open_read("dir\\a.txt", &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(1, size);
  plat_close(fd);
  EXPECT_EQ(0, plat_access_exists("dir\\sub"));
  EXPECT_EQ(-1, plat_access_exists(("//" + base.substr(1)).c_str()));
}

TEST_F(PlatformFiles, ListsNamesMatchingThePattern) {
  plat_dir* d = plat_dir_open("dir\\*.txt");
  ASSERT_NE(nullptr, d);
  // The names go into a set because the test checks only which names are listed, not their order.
  std::set<std::string> names;
  while (const char* name = plat_dir_next(d)) names.insert(name);
  plat_dir_close(d);
  EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt"}), names);
  EXPECT_EQ(nullptr, plat_dir_open("missing/*"));
}

// Each case gives the string, the base, the expected signed and unsigned results, and how many
// bytes plat_strtol consumes. Results clamp at 32 bits: "99999999999" gives INT32_MAX and
// UINT32_MAX. "-17" read unsigned wraps to 4294967296 - 17 = 4294967279. "0x" in base 16 consumes
// only the "0", and "z" consumes nothing, leaving end at the start.
TEST(PlatformNumbers, ReadAsThe32BitFunctionsDo) {
  struct Case { const char* s; int base; int32_t l; uint32_t ul; int used; };
  const Case cases[] = {
      {"  42abc", 10, 42, 42u, 4},
      {"-17", 10, -17, 4294967279u, 3},
      {"99999999999", 10, INT32_MAX, UINT32_MAX, 11},
      {"-99999999999", 10, INT32_MIN, UINT32_MAX, 12},
      {"4294967295", 10, INT32_MAX, 4294967295u, 10},
      {"ff", 16, 255, 255u, 2},
      {"0x1F", 16, 31, 31u, 4},
      {"0x", 16, 0, 0u, 1},
      {" -1", 16, -1, 4294967295u, 3},
      {"z", 10, 0, 0u, 0},
      {"010", 0, 8, 8u, 3},
  };
  for (const Case& c : cases) {
    char* end;
    EXPECT_EQ(c.l, plat_strtol(c.s, &end, c.base)) << c.s;
    // Only plat_strtol's end is checked; the call below reuses end without checking it.
    EXPECT_EQ(c.used, end - c.s) << c.s;
    EXPECT_EQ(c.ul, plat_strtoul(c.s, &end, c.base)) << c.s;
  }
  EXPECT_EQ(8080, plat_atoi("8080 "));
  // plat_atoi clamps the same way, so a 12-digit number gives INT32_MAX.
  EXPECT_EQ(INT32_MAX, plat_atoi("123456789012"));
}

// The same five draws must come first on a newly started thread and again after plat_srand(1).
// This means each thread starts as if seeded with 1.
TEST(PlatformRand, StartsAtOneOnEveryThread) {
  const int first[] = {41, 18467, 6334, 26500, 19169};
  auto draws_match = [&] {
    for (int expected : first) {
      if (plat_rand() != expected) return false;
    }
    return true;
  };
  bool fresh_thread = false;
  std::thread t([&] { fresh_thread = draws_match(); });
  t.join();
  EXPECT_TRUE(fresh_thread);
  plat_srand(1);
  EXPECT_TRUE(draws_match());
}

// Only the started thread sets its copy to 7, so the end work counts a run only if it still sees
// that thread's value.
thread_local int thread_mark = 0;
std::atomic<int> ends_with_the_mark{0};

void count_ends_with_the_mark() {
  if (thread_mark == 7) ends_with_the_mark++;
}

// The same function is added twice, and both calls must return 0. The count of 1 checked below
// shows it still runs just once.
void mark_and_add_the_end_work(void* added) {
  thread_mark = 7;
  static_cast<int*>(added)[0] = plat_at_thread_end(count_ends_with_the_mark);
  static_cast<int*>(added)[1] = plat_at_thread_end(count_ends_with_the_mark);
}

// Under mingw a thread_local's destructor finds the thread's values gone;
// the end work must still find them, and run once however often added.
TEST(PlatformThreads, EndWorkRunsOnceWithTheThreadsValuesWhole) {
  int added[2] = {-1, -1};
  plat_thread t;
  ASSERT_EQ(0, plat_thread_start(&t, mark_and_add_the_end_work, added,
                                 256u << 10));
  ASSERT_EQ(0, plat_thread_join(&t));
  EXPECT_EQ(0, added[0]);
  EXPECT_EQ(0, added[1]);
  // Nothing else in this file adds to the counter, so 1 means exactly one run that saw the mark
  // intact.
  EXPECT_EQ(1, ends_with_the_mark.load());
}

TEST(PlatformDates, WriteTheWindowsForms) {
  struct tm t = {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 6 December 2026 at 07:08:09. %c and %x
  // write a two-digit year, and %% writes a literal percent sign.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 6;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  char buf[64];
  plat_strftime(buf, sizeof buf, "%c|%x|%X|%%c|%Y", &t);
  EXPECT_STREQ("12/06/26 07:08:09|12/06/26|07:08:09|%c|2026", buf);
}

#ifndef _WIN32
// A stream socket bound to that loopback address, at a port of its own.
int bound_socket(const char* address) {
  // The address's port is left at zero, so bind lets the system pick a free port. If bind fails,
  // the socket is closed and -1 returned.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The addresses of both ends, written as inet_ntop writes them: every
// 127.x.y.z is this machine's, so digits of each width can be tried.
TEST(PlatformSockets, AddressesOfAConnectionAsDottedText) {
  struct Case { const char* server; const char* client; };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.10.200.3", "127.99.100.0"},
      {"127.255.254.9", "127.1.22.233"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    int listener = bound_socket(c.server);
    int client = bound_socket(c.client);
    ASSERT_GE(listener, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(0, listen(listener, 1));
    sockaddr_in there = {};
    socklen_t len = sizeof there;
    // The listener's port is known only after bind, so it is read back here before connecting.
    getsockname(listener, reinterpret_cast<sockaddr*>(&there), &len);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&there), sizeof there));
    plat_socket accepted = plat_accept(listener);
    ASSERT_NE(PLAT_NO_SOCKET, accepted);
    sockaddr_in mine = {};
    len = sizeof mine;
    // The client's own port is read after connect so it can be compared with the peer port
    // reported for the accepted socket.
    getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
    char local[16], peer[16];
    int local_port = 0, peer_port = 0;
    EXPECT_EQ(0, plat_local_address(accepted, local, &local_port));
    EXPECT_EQ(0, plat_peer_address(accepted, peer, &peer_port));
    EXPECT_STREQ(c.server, local);
    EXPECT_EQ(ntohs(there.sin_port), local_port);
    EXPECT_STREQ(c.client, peer);
    EXPECT_EQ(ntohs(mine.sin_port), peer_port);
    plat_close_socket(accepted);
    close(client);
    close(listener);
  }
}
#endif

}  // namespace
