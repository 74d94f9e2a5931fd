// Test support: scripts run against a socket pair, with a reader thread so
// that long output never blocks the engine.
#include "tests/script/script_runner.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "platform/platform.h"
#include "script/engine.h"
#include "script/run_checks.h"

// The user pointer must be the engine; flushing first sends any output the engine has already
// produced before this text, so the bytes keep their order on the socket. child_or_new makes
// "text" when the call gave none.
void test_print(CScriptValue* scope, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  engine->flush_output();
  const CText& text = scope->child_or_new("text")->value->as_text();
  plat_send(engine->client_socket, text.buf, text.len);
}

std::string script_run::body() const {
  // The header ends at the first blank line; the body starts four bytes later, e.g. "H:
  // 1\r\n\r\nhi" gives end 4 and body "hi".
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
  // The engine writes to fds[0] and the reader thread reads fds[1].
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  script_run run;
  // The reader drains the socket while the engine runs, so a send larger than the socket buffer
  // cannot block the engine; run.sent is shared by reference and is read only after join.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof buf, 0)) > 0) run.sent.append(buf, n);
  });
  {
    // The engine is deleted when this block ends, before its socket is shut down.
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
  // Shutting down the engine's end makes recv return 0, which ends the reader's loop; join must
  // come before close(fds[1]) and before run is returned.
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

namespace {

// A native and its user pointer, run by stop_then_run.
struct stopped_native {
  native_callback fn;
  void* user;
};

// Makes the stop time come, then runs the stopped_native at user.
void stop_then_run(CScriptValue* scope, void* user) {
  set_script_stop_time(plat_monotonic_ms());
  const stopped_native* target = static_cast<const stopped_native*>(user);
  target->fn(scope, target->user);
}

}  // namespace

std::string stop_inside_native_fault(const std::string& page,
                                     const char* signature, native_callback fn,
                                     bool gets_engine) {
  std::string fault;
  // The first pass registers fn directly, and the second wraps it in stop_then_run.
  for (bool stop : {false, true}) {
    // register_native keeps &target, so target must outlive the run made in this pass.
    stopped_native target{fn, nullptr};
    script_run run = run_script_text(page, 0, [&](CScriptEngine& e) {
      // For the stop pass, target.user is what stop_then_run later hands to fn.
      if (gets_engine) target.user = &e;
      if (stop) {
        e.register_native(signature, stop_then_run, &target);
      } else {
        e.register_native(signature, fn, target.user);
      }
    });
    // The stop time is put back before the next pass or test runs.
    set_script_stop_time(0);
    const bool after = run.sent.find("after") != std::string::npos;
    if (!stop && (!run.error.empty() || !after))
      fault += "without the stop: " + run.error + (after ? "" : " (no \"after\")");
    // The stopped pass passes only when the error carries "): Server stopped" and "after" was
    // never sent.
    if (stop && (run.error.find("): Server stopped") == std::string::npos || after))
      fault += "with the stop: " + run.error + (after ? " (\"after\" sent)" : "");
  }
  return fault;
}
