// Benchmark driver: runs a script file as code with the natives every page
// has, in their order, save that print(text) writes a line to stdout.
#include <stdio.h>
#include <string.h>

#include "pages/registration.h"
#include "script/engine.h"
#include "text/file_helpers.h"

namespace {

void print_line(CScriptValue* scope, void*) {
  const CText& text = scope->child_or_new("text")->value->as_text();
  fwrite(text.buf, 1, static_cast<size_t>(text.len), stdout);
  fputc('\n', stdout);
}

// A page's print sends to its client, which a script run has not.
void register_rows(CScriptEngine* engine, const native_row* rows, size_t n) {
  static const char print_signature[] = "function print(text)";
  for (size_t i = 0; i < n; i++) {
    if (strcmp(rows[i].signature, print_signature) == 0) {
      engine->register_native(print_signature, print_line, nullptr);
    } else {
      register_native_row(engine, rows[i]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: script_run FILE\n");
    return 2;
  }
  CText code;
  if (load_text(&code, argv[1]) != 0) {
    perror(argv[1]);
    return 1;
  }
  CScriptEngine engine(PLAT_NO_SOCKET);
  size_t n;
  const native_row* rows = builtin_native_rows(&n);
  register_rows(&engine, rows, n);
  rows = math_native_rows(&n);
  register_rows(&engine, rows, n);
  try {
    engine.run_script(code, 1);
  } catch (CScriptException* e) {
    fprintf(stderr, "SCRIPT ERROR: %s\n", e->message.c_str());
    delete e;
    return 1;
  }
  return 0;
}
