// Script tokenizer: a text is read once into tokens with their positions
// and the template text met before each; tokenizers are cursors over such
// a reading, so loop passes and calls never read the bytes again.
#ifndef SCRIPT_TOKENIZER_H
#define SCRIPT_TOKENIZER_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "script/exception.h"
#include "script/tokens.h"
#include "text/text.h"

class CScriptEngine;
struct CCompiled;

struct script_token {
  int32_t id;
  int32_t start;        // index of the token's first byte
  int32_t end;          // index of its last byte
  int32_t pos;          // read position after it (two bytes past its end)
  int32_t text;         // index into CScriptCode::texts, or -1
  int32_t chunk_first;  // template text read on the way to this token
  int32_t chunk_count;
  int32_t match;        // for "{": the index of its "}", else -1
  int32_t int_value;    // an INT literal's number, read once
  double real_value;    // a FLOAT literal's number
};

// Template text met between "?>" (or the start of a page) and "<?".
struct template_chunk {
  int32_t start;   // index of its first byte
  int32_t length;  // may be 0: entering template mode still flushes
};

// One text read through: its bytes (own copy, NUL-terminated), its tokens,
// the last one EOF, and the template chunks.
struct CScriptCode {
  CText data;
  std::vector<script_token> tokens;
  std::vector<CText> texts;
  std::vector<template_chunk> chunks;
  // Where reading (not running) a statement or an argument list that
  // starts at a token ends, once known: 0 unknown, -1 when the reading does
  // something (template text, a warning) and must be done each time.
  // Atomic: engines on several threads may run one reading at once, and
  // each finds the same ends.
  mutable std::vector<std::atomic<int32_t>> read_end;
  // The compiled statement starting at each token, made when first run
  // (see compiled.h); one engine's tree is every engine's.
  mutable std::vector<std::atomic<CCompiled*>> compiled;
  CScriptCode() = default;
  ~CScriptCode();
  CScriptCode(const CScriptCode&) = delete;
  CScriptCode& operator=(const CScriptCode&) = delete;
};

// Reads the whole text: in template mode first when in_code is 0.
std::shared_ptr<CScriptCode> read_script_code(const CText& text, int in_code);

// Whether the expression after the "=" at token k (reading no further than
// token last) is name ('+' operand)+ up to its end, each operand a literal,
// a chain of names (first name neither name nor "this") or a parenthesised
// group of such names, literals and operators without calls: nothing in it
// can see the variable's text before the assignment, so the text may grow
// in place.
bool is_growing_assignment(const CScriptCode& code, int k, int last,
                           const CText& name);

// "(line: %d, col: %d)" of index pos of data, counting bytes at or beyond
// data_end as 0.
CText describe_position(const CText& data, int data_end, int pos);
// The source line shown in syntax errors: the line that holds index
// min(pos1, pos2) - 2 of data; pos2 is at most the text's length.
CText source_line_text(const char* data, int pos1, int pos2);

// A number no reading of this thread had before (see CScriptTokenizer).
uint64_t new_script_reading();

// A reader of tokens over a whole text or over a range of its tokens.
class CScriptTokenizer {
 public:
  // Over a whole text; reads the first token (and any template text in
  // front of it, into the engine's output).
  CScriptTokenizer(CScriptEngine* engine, std::shared_ptr<CScriptCode> code);
  // Over the tokens first..last of the parent's text, always code mode.
  CScriptTokenizer(const CScriptTokenizer& parent, int first, int last);
  CScriptTokenizer(const CScriptTokenizer&) = delete;
  CScriptTokenizer& operator=(const CScriptTokenizer&) = delete;

  // A new tokenizer over the tokens from first_index up to the one before
  // the current token.
  CScriptTokenizer* sub_range(int first_index) const;
  void rewind();
  void scan_token() {
    prev_token_end = token_end;
    // The end of text repeats, and its template text ran when it was reached.
    if (index < last_ || (index == last_ && !whole_)) load(++index);
  }
  // Makes token i current as if the tokens before it had been read; for
  // ranges known to hold no template text.
  void jump_to(int i);
  int last_index() const { return last_; }
  // The id of the token after the current one (EOF past the range).
  int next_token() const {
    return index < last_ ? code_->tokens[index + 1].id : TK_EOF;
  }
  // Reads on when the current token is id; else throws the syntax error.
  void expect_token(int id);
  // The syntax error for the current token when id was expected.
  [[noreturn]] void unexpected(int id) const;

  // "(line: %d, col: %d)"; a negative pos means prev_token_end.
  CText describe_position(int pos) const;

  int token;
  int token_start;
  int token_end;
  int prev_token_end;
  int data_pos;
  // This reading of the text: new for each tokenizer over a whole text,
  // the same for the ranges cut from it. A text read again, as a function
  // body is at each call, is another reading.
  uint64_t reading;
  int index;  // of the current token in the code's tokens
  const CText& token_text() const {
    static const CText empty;
    if (index > last_) return empty;
    int text = code_->tokens[index].text;
    return text < 0 ? empty : code_->texts[text];
  }
  // The current token as read; for the end of a range, the text's EOF.
  const script_token& current() const {
    return code_->tokens[index <= last_ ? index : code_->tokens.size() - 1];
  }
  const CScriptCode& code() const { return *code_; }
  const std::shared_ptr<CScriptCode>& shared_code() const { return code_; }
  int data_end() const { return data_end_; }

 private:
  // Makes token i current, running its template text.
  void load(int i) {
    if (i > last_) {
      // Past a range: the end of text, right behind its last byte.
      token = TK_EOF;
      token_start = data_end_;
      token_end = data_end_ - 1;
      data_pos = data_end_ + 2;
      return;
    }
    const script_token& t = code_->tokens[i];
    token = t.id;
    token_start = t.start;
    token_end = t.end;
    data_pos = t.end + 3;
    if (t.chunk_count > 0 && engine_ && (whole_ || i > first_)) run_chunks(i);
  }
  void run_chunks(int i);

  CScriptEngine* engine_;
  std::shared_ptr<CScriptCode> code_;
  int first_;
  int last_;  // the range's last token; past it comes EOF
  int data_end_;
  bool whole_;  // template text before the first token is part of the range
};

#endif
