// Fuzz target: any bytes run as code with every native of a page but those
// that touch files, processes, the network or the response header.
#include <stddef.h>
#include <stdint.h>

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

const native_row* unless_left_out(const native_row& row) {
  return native_row_named(row, left_out, sizeof left_out / sizeof *left_out)
             ? nullptr
             : &row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  CText text;
  text.append_bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  CScriptEngine engine(PLAT_NO_SOCKET);
  register_picked_natives(&engine, unless_left_out);
  try {
    engine.run_script(text, 1);
  } catch (CScriptException* e) {
    delete e;
  }
  return 0;
}
