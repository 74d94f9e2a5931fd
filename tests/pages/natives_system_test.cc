// Tests of the system natives that need no network: the host's own address
// and the password rule of shutdown. The SSDP search is tested in
// tests/net/ssdp_test.cc, in a network namespace of its own.
#include "pages/natives_system.h"

#include <gtest/gtest.h>
#include <string.h>

#include <regex>
#include <string>

#include "http/config.h"
#include "script/engine.h"
#include "script/value.h"
#include "tests/script/script_runner.h"

namespace {

int close_requests = 0;
void count_close_request() { close_requests++; }

// Runs shutdown(password) with the configured password, and puts the
// running flag and the settings back afterwards.
class ShutdownNative : public testing::Test {
 protected:
  void SetUp() override {
    close_requests = 0;
    memcpy(saved_password_, global_param.system_password,
           sizeof saved_password_);
    set_close_request_hook(count_close_request);
  }
  void TearDown() override {
    set_close_request_hook(nullptr);
    memcpy(global_param.system_password, saved_password_,
           sizeof saved_password_);
    server_running.store(1);
  }
  // true when the call stopped the program (flag cleared, close asked).
  bool stops(const char* configured, const std::string& given) {
    server_running.store(1);
    close_requests = 0;
    snprintf(global_param.system_password, sizeof global_param.system_password,
             "%s", configured);
    CScriptValue scope;
    CText password;
    password.append_bytes(given.data(), static_cast<int>(given.size()));
    scope.child_or_new("password")->value->set_text(password);
    native_shutdown(&scope, nullptr);
    EXPECT_TRUE(scope.result_value()->is_undefined());
    bool cleared = server_running.load() == 0;
    EXPECT_EQ(cleared ? 1 : 0, close_requests) << given;
    return cleared;
  }

 private:
  char saved_password_[sizeof global_param.system_password];
};

TEST_F(ShutdownNative, StopsOnlyForExactlyTheConfiguredPassword) {
  struct Case {
    const char* configured;
    std::string given;
    bool stops;
  };
  const Case cases[] = {
      {"s3cret", "s3cret", true},
      {"s3cret", "s3cre", false},
      {"s3cret", "s3cret!", false},
      {"s3cret", "s3creT", false},
      {"s3cret", "", false},
      {"s3cret", std::string("s3cret\0", 7), false},
      {"", "", false},
      {"", "anything", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stops, stops(c.configured, c.given))
        << "'" << c.configured << "' given '" << c.given << "'";
  }
}

TEST_F(ShutdownNative, ThePageRunsOnToItsEnd) {
  snprintf(global_param.system_password, sizeof global_param.system_password,
           "%s", "pw");
  script_run run = run_script_text(
      "<? shutdown(\"pw\"); print(\"still here\"); ?>", 0,
      [](CScriptEngine& e) {
        e.register_native("function shutdown(password)", native_shutdown,
                          nullptr);
        e.register_native("function print(text)", test_print, &e);
      });
  EXPECT_EQ("", run.error);
  EXPECT_EQ("still here", run.body());
  EXPECT_EQ(0, server_running.load());
  EXPECT_EQ(1, close_requests);
}

TEST(LocalAddress, IsTheDottedIPv4AddressOfTheHostName) {
  CScriptValue scope;
  native_getLocalAddress(&scope, nullptr);
  std::string address = scope.result_value()->as_text().c_str();
  // A host whose name does not resolve gives "".
  if (address.empty()) GTEST_SKIP() << "the host's name has no IPv4 address";
  EXPECT_TRUE(std::regex_match(
      address, std::regex("(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(\\.(25[0-5]|"
                          "2[0-4][0-9]|1?[0-9]?[0-9])){3}")))
      << address;
}

}  // namespace
