// Benchmark driver: runs a script file as code with the natives every page
// has, in their order, save that print(text) writes a line to stdout.
#include <stdio.h>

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
const native_row* with_line_print(const native_row& row) {
  static const char* const print_name[] = {"print"};
  static const native_row line_print = {"function print(text)", print_line,
                                        false};
  return native_row_named(row, print_name, 1) ? &line_print : &row;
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
  register_picked_natives(&engine, with_line_print);
  try {
    engine.run_script(code, 1);
  } catch (CScriptException* e) {
    fprintf(stderr, "SCRIPT ERROR: %s\n", e->message.c_str());
    delete e;
    return 1;
  }
  return 0;
}
