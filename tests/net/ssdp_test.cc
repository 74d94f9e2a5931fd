// The SSDP search against small devices on the loopback. The multicast
// route exists only in a network namespace that the test makes for itself:
// the outer test runs this binary again under "unshare -rn" for the
// DISABLED_ tests below, which do the searching.
#include "net/ssdp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pages/natives_system.h"
#include "script/engine.h"
#include "tests/script/script_runner.h"

namespace {

// The exact datagram each pass of the search must send, compared byte for byte with what the fake
// devices record, so any change to the search text shows up here.
const char SEARCH[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\nMX: 0\r\nST: udap:rootservice\r\n"
    "USER-AGENT: VARNEL/1.0\r\n\r\n";

// Runs the command through popen and gathers all it writes; *status gets pclose's raw wait status,
// so 0 means a normal exit with code 0, or -1 when the pipe could not be opened at all.
std::string run_output(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// The outer test first tries "unshare -rn true", so a machine without user and network namespaces
// skips the test instead of failing it; otherwise it starts this binary again inside the namespace
// and passes only when that run exits cleanly and gtest printed its PASSED banner.
TEST(SsdpSearch, FindsDevicesInANetworkNamespaceOfItsOwn) {
  int status;
  run_output("unshare -rn true 2>&1", &status);
  if (status != 0)
    GTEST_SKIP() << "this machine refuses user and network namespaces "
                    "(unshare -rn), so no multicast route can be made";
  char self[4096];
  // readlink writes no terminator, so one byte of the buffer stays free and the NUL is put at n; a
  // result of -1 or 0 stops the test at the ASSERT.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The loopback up with multicast, and the SSDP group routed on it.
  std::string command =
      "unshare -rn sh -c 'ip link set lo up && ip link set lo multicast on "
      "&& ip route add 239.0.0.0/8 dev lo src 127.0.0.1 && exec \"$0\" "
      "--gtest_also_run_disabled_tests "
      "--gtest_filter=SsdpInNamespace.DISABLED_*' " +
      std::string(self) + " 2>&1";
  // The binary's path reaches sh -c as $0, so the quoted script can exec it; the && chain stops at
  // the first ip command that fails, and that failure shows up as a nonzero status with its output
  // attached.
  std::string out = run_output(command, &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("[  PASSED  ]")) << out;
}

// A device on port 1900 of the group: it answers each search with the
// datagrams listed for it (the list of the last search when it runs out),
// after a delay, and keeps what it received.
class CFakeDevice {
 public:
  // SO_REUSEADDR lets several fake devices bind port 1900 at once, as the two-device test needs;
  // ok_ holds only if both the bind and the group join on the loopback succeeded. The thread
  // starts even on failure, so callers check ok() first.
  CFakeDevice(std::vector<std::vector<std::string>> answers, int delay_ms = 0)
      : answers_(std::move(answers)), delay_ms_(delay_ms) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1900);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ip_mreq group = {};
    group.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group,
                            sizeof group) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set before the join, and serve polls with a 50 ms timeout, so the join waits about
  // one poll period plus any reply in progress; fd_ is closed only once the thread can no longer
  // touch it.
  ~CFakeDevice() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  // Returns a copy taken under the lock, because the serve thread may still be appending.
  std::vector<std::string> searches() {
    std::lock_guard<std::mutex> hold(lock_);
    return searches_;
  }

 private:
  // Each datagram is recorded before it is answered, and its index k picks the answer list: with
  // two lists, search 0 gets answers_[0], searches 1 and 2 both get answers_[1]. A device built
  // with no lists only records.
  void serve() {
    while (!stop_.load()) {
      pollfd p = {fd_, POLLIN, 0};
      // A timeout or a poll error just loops back so stop_ is checked at least every 50 ms.
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[2048];
      sockaddr_in from;
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      size_t k;
      {
        std::lock_guard<std::mutex> hold(lock_);
        searches_.emplace_back(buf, static_cast<size_t>(n));
        k = searches_.size() - 1;
      }
      if (answers_.empty()) continue;
      // The delay holds back the whole reply to each search; usleep counts microseconds, hence the
      // factor of 1000.
      if (delay_ms_) usleep(delay_ms_ * 1000);
      for (const std::string& a : answers_[std::min(k, answers_.size() - 1)])
        sendto(fd_, a.data(), a.size(), 0,
               reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::vector<std::vector<std::string>> answers_;
  int delay_ms_;
  int fd_;
  bool ok_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> searches_;
  std::thread thread_;
};

// The result starts as "left over", so the expected texts, "" included, show that ssdp_search
// replaces the text rather than appending to it; the text comes back as exactly len bytes.
std::string search(int* rc) {
  CText result("left over");
  *rc = ssdp_search(&result);
  return std::string(result.buf, static_cast<size_t>(result.len));
}

TEST(SsdpInNamespace, DISABLED_NobodyAnswersGivesTheEmptyTextAfterTwoSearches) {
  CFakeDevice silent({});
  ASSERT_TRUE(silent.ok());
  int rc;
  EXPECT_EQ("", search(&rc));
  EXPECT_EQ(0, rc);
  // Both passes send the same 126 bytes to the group.
  std::vector<std::string> seen = silent.searches();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(126u, seen[0].size());
  EXPECT_EQ(SEARCH, seen[0]);
  EXPECT_EQ(SEARCH, seen[1]);
}

TEST(SsdpInNamespace, DISABLED_BuildsTheListAsAnswersArrive) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::vector<std::string>>> devices;
    std::string list;
  };
  const Case cases[] = {
      {"the same answer in both passes is listed once, without its last LF",
       {{{"HTTP/1.1 200 OK\r\nST: udap:rootservice\r\n\r\n"}}},
       "[\"HTTP/1.1 200 OK\r\nST: udap:rootservice\r\n\r\"]"},
      {"each pass's new answer in order; quotes and backslashes escaped",
       {{{"one \"a\\b\"\n"}, {"two\n"}}},
       "[\"one \\\"a\\\\b\\\"\",\"two\"]"},
      {"an answer inside one already kept is left out, so is an empty one",
       {{{"abc\n", "b\n", "", "x", std::string("d\0e\n", 4)}}},
       "[\"abc\",\"d\"]"},
      {"an over-long datagram fails its receive and ends the pass",
       {{{std::string(1200, 'L'), "short\n"}}},
       "[\"short\"]"},
  };
  for (const Case& c : cases) {
    // The vector lives inside the loop, so each case's devices close before the next case binds
    // port 1900 again.
    std::vector<std::unique_ptr<CFakeDevice>> devices;
    for (const auto& answers : c.devices) {
      devices.push_back(std::make_unique<CFakeDevice>(answers));
      ASSERT_TRUE(devices.back()->ok());
    }
    int rc;
    EXPECT_EQ(c.list, search(&rc)) << c.name;
    EXPECT_EQ(0, rc) << c.name;
  }
}

TEST(SsdpInNamespace, DISABLED_TwoDevicesAreListedInTheOrderOfArrival) {
  CFakeDevice first({{"first\n"}});
  // The 150 ms delay makes the second device answer after the first; the last check shows that it
  // still received both passes.
  CFakeDevice second({{"second\n"}}, 150);
  ASSERT_TRUE(first.ok() && second.ok());
  int rc;
  EXPECT_EQ("[\"first\",\"second\"]", search(&rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(2u, second.searches().size());
}

TEST(SsdpInNamespace, DISABLED_TheNativeGivesThePageTheList) {
  CFakeDevice device({{"dev\n"}});
  ASSERT_TRUE(device.ok());
  script_run run = run_script_text(
      "<? var a = ssdp(); print(a); ?>", 0, [](CScriptEngine& e) {
        // print gets the engine as its user pointer, which is how its output reaches run.body().
        e.register_native("function ssdp()", native_ssdp, nullptr);
        e.register_native("function print(text)", test_print, &e);
      });
  EXPECT_EQ("", run.error);
  EXPECT_EQ("[\"dev\"]", run.body());
}

}  // namespace
