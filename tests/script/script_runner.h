// Test support for the script engine: runs a page or code in an engine
// whose client is one end of a socket pair and collects what it sent.
#ifndef TESTS_SCRIPT_SCRIPT_RUNNER_H
#define TESTS_SCRIPT_SCRIPT_RUNNER_H

#include <functional>
#include <string>
#include <vector>

class CNativeSet;
class CScriptEngine;
class CScriptValue;

struct script_run {
  std::string sent;   // every byte sent to the client
  std::string error;  // the message of the error that ended the run
  // What followed the response header ("" when none was sent).
  std::string body() const;
  bool header_sent() const;
};

// print(text) for tests: flushes the engine's output, then sends the
// text's bytes. Register it with the engine as user pointer.
void test_print(CScriptValue* scope, void* user);

// Whether a native notices by itself a stop that comes while it works:
// page (a page that calls it, with "after" as its last text) runs with fn
// registered under signature (the engine as its user pointer when
// gets_engine), then again with the stop time made to come just as fn
// starts, after the engine's own check at the call. "" when the first run
// sends "after" without an error and the second ends with "Server stopped"
// before it; otherwise what went wrong. The stop time is put back.
std::string stop_inside_native_fault(const std::string& page,
                                     const char* signature,
                                     void (*fn)(CScriptValue* scope, void* user),
                                     bool gets_engine);

// Runs text with run_script(text, in_code); prepare may register natives
// or set variables first.
script_run run_script_text(const std::string& text, int in_code = 0,
                           const std::function<void(CScriptEngine&)>& prepare =
                               nullptr);
// A page (in_code 0) run in an engine made with those native sets.
script_run run_script_with_sets(
    const std::string& text, const std::vector<const CNativeSet*>& sets,
    const std::function<void(CScriptEngine&)>& prepare = nullptr);

#endif
