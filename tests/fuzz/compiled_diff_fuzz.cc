// Fuzz target: any bytes run as a page and as code twice, once through the
// token walker alone and once from the compiled form, with the natives of
// natives_fuzz less those that read the clock or the database. Any
// difference in the bytes sent or the error text aborts.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "pages/registration.h"
#include "script/engine.h"

namespace {

const char* const left_out[] = {
    "command", "header", "session_start", "setCookie", "file_exists",
    "dir_exists", "scandir", "file_stat", "filedate", "loadFromFile",
    "loadFromCSV", "unlink", "touch", "rename", "mkdir", "rmdir",
    "saveToFile", "copy", "restful", "Date", "String.toDateString",
    "DBConnect", "String.DBDisConnect", "String.SQL", "JSON.mp3id3tag",
    "shutdown", "ssdp", "getLocalAddress",
};

const native_row* unless_left_out(const native_row& row) {
  return native_row_named(row, left_out, sizeof left_out / sizeof *left_out)
             ? nullptr
             : &row;
}

// What one run sent and the error that ended it.
std::string run_once(const CText& text, int in_code, bool compiled) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
  std::string sent;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = recv(fds[1], buf, sizeof buf, 0)) > 0) sent.append(buf, n);
  });
  std::string error;
  plat_srand(1);
  {
    CScriptEngine engine(fds[0]);
    engine.compiled_form = compiled;
    // A header of its own: the default one carries the time.
    *engine.response_header = "HTTP/1.0 200 OK\r\n";
    register_picked_natives(&engine, unless_left_out);
    try {
      engine.run_script(text, in_code);
    } catch (CScriptException* e) {
      error = e->message.c_str();
      delete e;
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  close(fds[0]);
  reader.join();
  close(fds[1]);
  return sent + "\n--- error: " + error;
}

// Whether the run's error (see run_once) is the depth guard's.
bool nested_too_deeply(const std::string& run) {
  size_t error = run.rfind("\n--- error: ");
  return run.find("Script nested too deeply", error) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  CText text;
  text.append_bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (int in_code = 0; in_code <= 1; in_code++) {
    std::string walked = run_once(text, in_code, false);
    std::string compiled = run_once(text, in_code, true);
    // The depth guard measures the thread's stack, and a compiled frame
    // takes less of it than a walked one: the same text then ends a
    // different number of calls deep, which is no fault.
    if (nested_too_deeply(walked) && nested_too_deeply(compiled)) continue;
    if (walked != compiled) {
      fprintf(stderr, "in_code %d\n=== walker:\n%s\n=== compiled:\n%s\n", in_code,
              walked.c_str(), compiled.c_str());
      abort();
    }
  }
  return 0;
}
