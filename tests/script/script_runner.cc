// Test support: scripts run against a socket pair, with a reader thread so
// that long output never blocks the engine.
#include "tests/script/script_runner.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "script/engine.h"

void test_print(CScriptValue* scope, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  engine->flush_output();
  const CText& text = scope->child_or_new("text")->value->as_text();
  plat_send(engine->client_socket, text.buf, text.len);
}

std::string script_run::body() const {
  size_t end = sent.find("\r\n\r\n");
  return end == std::string::npos ? "" : sent.substr(end + 4);
}

bool script_run::header_sent() const {
  return sent.find("\r\n\r\n") != std::string::npos;
}

namespace {

// Runs text in the engine make gives for the client socket.
script_run run_in(const std::string& text, int in_code,
                  const std::function<CScriptEngine*(plat_socket)>& make,
                  const std::function<void(CScriptEngine&)>& prepare) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  script_run run;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof buf, 0)) > 0) run.sent.append(buf, n);
  });
  {
    std::unique_ptr<CScriptEngine> engine(make(fds[0]));
    if (prepare) prepare(*engine);
    CText code;
    code.append_bytes(text.data(), static_cast<int>(text.size()));
    try {
      engine->run_script(code, in_code);
    } catch (CScriptException* e) {
      run.error = e->message.c_str();
      delete e;
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  close(fds[0]);
  reader.join();
  close(fds[1]);
  return run;
}

}  // namespace

script_run run_script_text(const std::string& text, int in_code,
                           const std::function<void(CScriptEngine&)>& prepare) {
  return run_in(
      text, in_code,
      [](plat_socket s) { return new CScriptEngine(s); }, prepare);
}

script_run run_script_with_sets(
    const std::string& text, const std::vector<const CNativeSet*>& sets,
    const std::function<void(CScriptEngine&)>& prepare) {
  return run_in(
      text, 0, [&](plat_socket s) { return new CScriptEngine(s, sets); },
      prepare);
}
