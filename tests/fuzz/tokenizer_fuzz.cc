// Fuzz target: any bytes read as a page and as code, every token walked
// with its position and source line, must stay inside the text's buffers.
#include <stddef.h>
#include <stdint.h>

#include "script/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CText text;
  text.append_bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (int in_code = 0; in_code <= 1; in_code++) {
    std::shared_ptr<CScriptCode> code = read_script_code(text, in_code);
    CScriptTokenizer whole(nullptr, code);
    for (size_t i = 0; i < code->tokens.size(); i++) {
      whole.describe_position(whole.token_start);
      source_line_text(code->data.c_str(), whole.data_pos, whole.data_end());
      whole.token_text();
      whole.scan_token();
    }
    if (code->tokens.size() > 2) {
      CScriptTokenizer part(whole, 1, static_cast<int>(code->tokens.size()) - 2);
      while (part.token != TK_EOF) part.scan_token();
      part.describe_position(-1);
    }
  }
  return 0;
}
