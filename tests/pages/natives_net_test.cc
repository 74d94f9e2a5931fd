// restful run from a page against a scripted upstream on 127.0.0.1: one
// request, with the page's method, URL and body; "" for any failure.
#include "pages/natives_net.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "script/engine.h"
#include "tests/net/scripted_upstream.h"
#include "tests/script/script_runner.h"

namespace {

// restful gets no data pointer; print gets the engine so that it can write into the page.
void with_restful(CScriptEngine& e) {
  e.register_native("function restful(method,url,send)", native_restful,
                    nullptr);
  e.register_native("function print(text)", test_print, &e);
}

// Prints restful's result between brackets, so an empty result shows as "[]". The method, path and
// body are spliced into the script's string literals as they are.
std::string restful_page(const std::string& method, int port,
                         const std::string& path, const std::string& send) {
  return "<? print(\"[\" + restful(\"" + method + "\", \"http://127.0.0.1:" +
         std::to_string(port) + path + "\", \"" + send + "\") + \"]\"); ?>";
}

TEST(RestfulNative, SendsOneRequestWithThePagesMethodAndBody) {
  // The upstream answers with this fixed response, and request() returns the bytes it received.
  CScriptedUpstream up("HTTP/1.0 201 Created\r\nX: y\r\n\r\ncreated it");
  script_run run = run_script_text(restful_page("PUT", up.port(), "/item?id=7",
                                                "name=x"),
                                   0, with_restful);
  EXPECT_EQ("", run.error);
  EXPECT_EQ("[created it]", run.body());
  EXPECT_EQ(
      "PUT /item?id=7 HTTP/1.0\r\nAccept: */*\r\n"
      "User-Agent: Halvarde/VarnelV1.00\r\nHost: 127.0.0.1\r\n"
      "Content-Length: 6\r\nContent-Type: text/plain;charset=UTF-8\r\n"
      "Connection: close\r\n\r\nname=x",
      up.request());
  // Waits so that any further connection would have reached the upstream before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, up.connections());  // no plain GET went first
}

TEST(RestfulNative, GivesTheEmptyTextForFailures) {
  // Set for the whole loop and removed after it, so it holds only for these cases.
  setenv("VARNEL_UPSTREAM_SILENCE_MS", "300", 1);
  CScriptedUpstream missing("HTTP/1.0 404 Not Found\r\n\r\nno");
  struct Case {
    std::string method;
    int port;
  };
  // Three failures: a 404 status, a port with no listener, and a method containing a space. Each
  // must end with no script error and an empty result.
  const Case cases[] = {
      {"GET", missing.port()},
      {"GET", unused_loopback_port()},
      {"GET X", missing.port()},
  };
  for (const Case& c : cases) {
    script_run run =
        run_script_text(restful_page(c.method, c.port, "/", ""), 0, with_restful);
    EXPECT_EQ("", run.error) << c.method;
    EXPECT_EQ("[]", run.body()) << c.method;
  }
  unsetenv("VARNEL_UPSTREAM_SILENCE_MS");
}

}  // namespace
