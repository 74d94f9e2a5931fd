// Fuzz target: any bytes run as a page and as code in an engine without a
// client. Script errors are expected; crashes, overflows and leaks are not.
#include <stddef.h>
#include <stdint.h>

#include "script/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  CText text;
  text.append_bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (int in_code = 0; in_code <= 1; in_code++) {
    CScriptEngine engine(PLAT_NO_SOCKET);
    try {
      engine.run_script(text, in_code);
      engine.evaluate_text(text);
    } catch (CScriptException* e) {
      delete e;
    }
  }
  return 0;
}
