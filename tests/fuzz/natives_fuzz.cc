// Fuzz target: any bytes run as code with every native of a page but those
// that touch files, processes, the network or the response header.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "pages/registration.h"
#include "script/engine.h"

namespace {

// Natives that reach files, processes, the network or the client's header.
const char* const left_out[] = {
    "command", "header", "session_start", "setCookie", "file_exists",
    "dir_exists", "scandir", "file_stat", "filedate", "loadFromFile",
    "loadFromCSV", "unlink", "touch", "rename", "mkdir", "rmdir",
    "saveToFile", "copy", "restful",
};

bool is_left_out(const char* signature) {
  const char* name = signature + strlen("function ");
  for (const char* l : left_out) {
    size_t n = strlen(l);
    if (strncmp(name, l, n) == 0 && name[n] == '(') return true;
  }
  return false;
}

void register_rows(CScriptEngine* engine, const native_row* rows, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (!is_left_out(rows[i].signature)) register_native_row(engine, rows[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  CText text;
  text.append_bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  CScriptEngine engine(PLAT_NO_SOCKET);
  size_t n;
  const native_row* rows = builtin_native_rows(&n);
  register_rows(&engine, rows, n);
  rows = math_native_rows(&n);
  register_rows(&engine, rows, n);
  try {
    engine.run_script(text, 1);
  } catch (CScriptException* e) {
    delete e;
  }
  return 0;
}
