// Benchmark driver: runs a script file as code with print(text) writing a
// line to stdout, and JSON.stringify(value, indent) for the JSON workload.
#include <stdio.h>

#include "script/engine.h"
#include "text/file_helpers.h"

namespace {

void print_line(CScriptValue* scope, void*) {
  const CText& text = scope->child_or_new("text")->value->as_text();
  fwrite(text.buf, 1, static_cast<size_t>(text.len), stdout);
  fputc('\n', stdout);
}

void json_stringify(CScriptValue* scope, void*) {
  CText json;
  scope->child_or_new("value")->value->write_json(&json, CText());
  scope->result_value()->set_text(json);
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
  engine.register_native("function print(text)", print_line, nullptr);
  engine.register_native("function JSON.stringify(value, indent)",
                         json_stringify, nullptr);
  try {
    engine.run_script(code, 1);
  } catch (CScriptException* e) {
    fprintf(stderr, "SCRIPT ERROR: %s\n", e->message.c_str());
    delete e;
    return 1;
  }
  return 0;
}
