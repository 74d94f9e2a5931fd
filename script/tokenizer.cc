// Script tokenizer: reads a text once, byte by byte with one byte of
// lookahead, into tokens and template chunks; cursors then replay them and
// hand template text to the engine's output as they pass it.
#include "script/tokenizer.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "platform/platform.h"
#include "script/engine.h"

namespace {

// Bit flags, so one lookup can test a union of classes, as the identifier loop does with
// CHAR_LETTER | CHAR_DIGIT.
enum { CHAR_WHITE = 1, CHAR_DIGIT = 2, CHAR_LETTER = 4 };

// A table indexed by the unsigned byte. of() zeroes it first, so every byte not set below belongs
// to no class and falls through to the operator path. That includes every byte from 128 up.
struct char_classes {
  unsigned char of[256];
  char_classes() : of() {
    for (int c : {'\t', '\n', '\r', ' '}) of[c] = CHAR_WHITE;
    for (int c = '0'; c <= '9'; c++) of[c] = CHAR_DIGIT;
    for (int c = 'A'; c <= 'Z'; c++) of[c] = CHAR_LETTER;
    for (int c = 'a'; c <= 'z'; c++) of[c] = CHAR_LETTER;
    of[static_cast<unsigned char>('_')] = CHAR_LETTER;
  }
};
const char_classes script_char_class;

// The cast keeps a negative char from indexing before the table: the byte 0xE9, read as the char
// -23, looks up entry 233.
bool is_class(char c, int cls) {
  return (script_char_class.of[static_cast<unsigned char>(c)] & cls) != 0;
}

// Token bytes go in one by one, in the 16-byte steps of append_char while
// the token is short; a long one (a big literal, a restored session)
// doubles instead, or it would be copied again at every step.
const int LONG_TOKEN_BYTES = 256;

void append_token_byte(CText* t, char c) {
  if (t->len >= LONG_TOKEN_BYTES) t->reserve_more(1);
  t->append_char(c);
}

bool is_hex(char c) {
  return is_class(c, CHAR_DIGIT) || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Keep in step with the keyword ids 280..294.
const char* const keywords[] = {
    "if",    "else", "do",    "while", "for",  "break",     "continue", "function",
    "return", "var", "true", "false", "null", "undefined", "new",
};

// Compares against each keyword in turn. Position i gives TK_R_IF + i, so "var" at position 9
// becomes 289, TK_R_VAR. Any other word, "this" included, is a plain TK_ID.
int keyword_id(const CText& text) {
  for (int i = 0; i < 15; i++) {
    if (strcmp(text.c_str(), keywords[i]) == 0) return TK_R_IF + i;
  }
  return TK_ID;
}

// The byte-level reading: a window of two bytes (cur, next) moving over the
// text; bytes at and beyond the end read as 0.
class CByteReader {
 public:
  // Two steps fill the window: after them cur_ is byte 0, next_ is byte 1 and pos_ is 2. That
  // gives the rule cur_ at index pos_ - 2, which every position in scan relies on.
  CByteReader(const CText& data, int in_code, CScriptCode* out)
      : data_(data.buf), end_(data.len), in_code_(in_code), out_(out) {
    step();
    step();
  }

  // Reads every token up to the first EOF.
  void read_all() {
    // The EOF token is pushed too, so tokens always ends with one and cursors can take the last
    // entry as the end.
    for (;;) {
      script_token t = scan();
      out_->tokens.push_back(t);
      if (t.id == TK_EOF) return;
    }
  }

 private:
  // A NUL inside the text reads like its end. pos_ keeps counting past end_, so the pos_ - 2 rule
  // still holds there.
  void step() {
    cur_ = next_;
    next_ = pos_ < end_ ? data_[pos_] : '\0';
    pos_++;
  }

  // One token per call, together with all template text and comments in front of it. The defaults
  // mean no text and no match.
  script_token scan() {
    script_token t;
    t.chunk_first = static_cast<int32_t>(out_->chunks.size());
    t.text = -1;
    t.match = -1;
    t.int_value = 0;
    t.real_value = 0.0;
    for (;;) {
      // The chunk runs from cur_ up to the '<' of "<?" or to the end, and the two steps skip "<?".
      // For "?><?" the chunk is empty but still recorded. Code mode is entered even at the end, so
      // the next pass meets NUL and yields EOF.
      if (!in_code_) {
        template_chunk c;
        c.start = pos_ - 2;
        while (cur_ != '\0' && !(cur_ == '<' && next_ == '?')) step();
        c.length = pos_ - 2 - c.start;
        out_->chunks.push_back(c);
        in_code_ = 1;
        step();
        step();
        continue;
      }
      while (is_class(cur_, CHAR_WHITE)) step();
      // A "?>" inside a line comment does not leave code mode. The step after the loop skips the
      // newline itself.
      if (cur_ == '/' && next_ == '/') {
        while (cur_ != '\n' && cur_ != '\0') step();
        step();
        continue;
      }
      if (cur_ == '/' && next_ == '*') {
        // From the star on, so "/*/" is a whole comment.
        step();
        while (!(cur_ == '*' && next_ == '/') && cur_ != '\0') step();
        step();
        step();
        continue;
      }
      // The next turn of the loop records the text after "?>" as a chunk of the token that
      // follows.
      if (cur_ == '?' && next_ == '>') {
        step();
        step();
        in_code_ = 0;
        continue;
      }
      break;
    }
    // Every chunk pushed since chunk_first belongs to this token, so a cursor that loads it emits
    // the text, in source order, before the token acts.
    t.chunk_count = static_cast<int32_t>(out_->chunks.size()) - t.chunk_first;
    t.start = pos_ - 2;
    CText text;
    // Identifiers start with a letter or '_' and go on with letters, digits and '_'. Bytes from
    // 128 up end them.
    if (is_class(cur_, CHAR_LETTER)) {
      while (is_class(cur_, CHAR_LETTER | CHAR_DIGIT)) {
        append_token_byte(&text, cur_);
        step();
      }
      t.id = keyword_id(text);
    } else if (is_class(cur_, CHAR_DIGIT)) {
      t.id = read_number(&text);
      if (t.id == TK_INT) {
        t.int_value = plat_strtol(text.c_str(), nullptr, 0);
      } else {
        t.real_value = strtod(text.c_str(), nullptr);
      }
    } else if (cur_ == '"' || cur_ == '\'') {
      t.id = TK_STRING;
      read_string(&text);
    } else {
      t.id = read_operator();
    }
    // Ids 256..259 take in names, INT, FLOAT and STRING, and keywords keep their text too;
    // operators and EOF stay at -1.
    if ((t.id >= TK_ID && t.id <= TK_STRING) ||
        (t.id >= TK_R_IF && t.id <= TK_R_NEW)) {
      t.text = static_cast<int32_t>(out_->texts.size());
      // Kept at its own length: names and literals are copied with their
      // room into every slot and value made from them.
      CText kept;
      if (text.len) kept.append_bytes(text.buf, text.len);
      out_->texts.push_back(std::move(kept));
    }
    // cur_ now sits on the first byte after the token, at index pos_ - 2, so the token's last byte
    // is at pos_ - 3. For "ab" at 0..1, pos_ is left at 4 and end is 1. For EOF at the end of the
    // text, start is the length and end is one less.
    t.end = pos_ - 3;
    return t;
  }

  // "12.5e-3" keeps all seven bytes as TK_FLOAT. "0x1F" stops after its hex digits as TK_INT, with
  // no fraction or exponent looked for. "007" stays TK_INT. Only a lowercase x starts hex, and
  // only '-' is taken after the exponent letter.
  int read_number(CText* text) {
    int id = TK_INT;
    bool hex = false;
    if (cur_ == '0') {
      append_token_byte(text, cur_);
      step();
      if (cur_ == 'x') {
        append_token_byte(text, cur_);
        step();
        hex = true;
      }
    }
    while (hex ? is_hex(cur_) : is_class(cur_, CHAR_DIGIT)) {
      append_token_byte(text, cur_);
      step();
    }
    if (hex) return id;
    if (cur_ == '.') {
      id = TK_FLOAT;
      append_token_byte(text, cur_);
      step();
      while (is_class(cur_, CHAR_DIGIT)) {
        append_token_byte(text, cur_);
        step();
      }
    }
    if (cur_ == 'e' || cur_ == 'E') {
      id = TK_FLOAT;
      append_token_byte(text, cur_);
      step();
      if (cur_ == '-') {
        append_token_byte(text, cur_);
        step();
      }
      while (is_class(cur_, CHAR_DIGIT)) {
        append_token_byte(text, cur_);
        step();
      }
    }
    return id;
  }

  // The next n bytes, whatever they are, as a number of the base.
  char read_escaped_number(int n, int base) {
    // The fourth byte stays 0 and ends the digits. For hex the window first steps off the 'x'; an
    // octal escape's first digit is already cur_. cur_ ends on the last digit, which read_string's
    // own step then passes: "\x41" reads "41" in base 16.
    char digits[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
      if (i > 0 || base == 16) step();
      digits[i] = cur_;
    }
    return static_cast<char>(plat_strtol(digits, nullptr, base));
  }

  // a, n, r, t and x escapes are translated, and octal escapes work only in single-quoted strings.
  // Any other escaped byte, such as a quote or a backslash, stands for itself. An unterminated
  // string ends at NUL. The final step passes the closing quote, so it counts toward the token's
  // end.
  void read_string(CText* text) {
    char quote = cur_;
    step();
    while (cur_ != quote && cur_ != '\0') {
      if (cur_ == '\\') {
        step();
        char c = cur_;
        switch (cur_) {
          case 'a': c = '\a'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'x': c = read_escaped_number(2, 16); break;
          default:
            if (quote == '\'' && cur_ >= '0' && cur_ <= '7')
              c = read_escaped_number(3, 8);
            break;
        }
        append_token_byte(text, c);
      } else {
        append_token_byte(text, cur_);
      }
      step();
    }
    step();
  }

  // The id is the byte as a signed number, so bytes from 128 up give negative ids. take consumes
  // one more byte only when it matches, and then replaces the id. At NUL nothing is consumed.
  int read_operator() {
    int id = static_cast<signed char>(cur_);
    if (cur_ == '\0') return TK_EOF;
    step();
    auto take = [&](char c, int as) {
      if (cur_ != c) return false;
      id = as;
      step();
      return true;
    };
    switch (id) {
      case '=':
        if (take('=', TK_EQUAL)) take('=', TK_TYPEEQUAL);
        break;
      case '!':
        if (take('=', TK_NEQUAL)) take('=', TK_NTYPEEQUAL);
        break;
      case '<':
        // "<=" is tried first; only when it fails can "<<", and then "<<=", follow.
        if (!take('=', TK_LEQUAL) && take('<', TK_LSHIFT))
          take('=', TK_LSHIFTEQUAL);
        break;
      case '>':
        // ">>>=" reads as TK_RSHIFTUNSIGNED followed by a separate '='. The third '>' is tried
        // only after ">>=" failed.
        if (!take('=', TK_GEQUAL) && take('>', TK_RSHIFT) &&
            !take('=', TK_RSHIFTEQUAL))
          take('>', TK_RSHIFTUNSIGNED);
        break;
      case '+':
        if (!take('=', TK_PLUSEQUAL)) take('+', TK_PLUSPLUS);
        break;
      case '-':
        if (!take('=', TK_MINUSEQUAL)) take('-', TK_MINUSMINUS);
        break;
      case '&':
        if (!take('=', TK_ANDEQUAL)) take('&', TK_ANDAND);
        break;
      case '|':
        if (!take('=', TK_OREQUAL)) take('|', TK_OROR);
        break;
      case '^':
        take('=', TK_XOREQUAL);
        break;
      default:
        break;
    }
    return id;
  }

  const char* data_;
  int end_;
  int in_code_;
  CScriptCode* out_;
  char cur_ = '\0';
  char next_ = '\0';
  int pos_ = 0;
};

// Each "{" learns where its "}" is, so skipped blocks need no counting.
void match_braces(CScriptCode* code) {
  // A stack of open braces: each '}' pairs with the innermost open one. In "{ { } }", token 1 gets
  // 2 and token 0 gets 3. A '}' with nothing open is ignored, and an unclosed '{' keeps -1.
  std::vector<int> open;
  for (size_t i = 0; i < code->tokens.size(); i++) {
    int id = code->tokens[i].id;
    if (id == '{') {
      open.push_back(static_cast<int>(i));
    } else if (id == '}' && !open.empty()) {
      code->tokens[open.back()].match = static_cast<int>(i);
      open.pop_back();
    }
  }
}

}  // namespace

std::shared_ptr<CScriptCode> read_script_code(const CText& text, int in_code) {
  auto code = std::make_shared<CScriptCode>();
  // Copied first, so the reader's pointer and every position refer to the buffer this code owns.
  code->data = text;
  CByteReader reader(code->data, in_code, code.get());
  reader.read_all();
  match_braces(code.get());
  // One entry per token, made only now that the count is known; each starts at 0 or null.
  code->read_end = std::vector<std::atomic<int32_t>>(code->tokens.size());
  code->compiled = std::vector<std::atomic<CCompiled*>>(code->tokens.size());
  return code;
}

namespace {

// Tokens that only read inside an expression: literals, operators that
// make a new value, member dots, the conditional.
bool is_reading_token(int t) {
  switch (t) {
    case TK_INT: case TK_FLOAT: case TK_STRING:
    case TK_R_TRUE: case TK_R_FALSE: case TK_R_NULL: case TK_R_UNDEFINED:
    case '+': case '-': case '*': case '/': case '%': case '!': case '.':
    case '?': case ':': case TK_LSHIFT: case TK_RSHIFT: case TK_RSHIFTUNSIGNED:
      return true;
    default:
      return is_logical(t) || is_comparison(t);
  }
}

}  // namespace

// For "s = s + 'x' + n;", k is the '='; then s and '+' are checked, the string and n are operands,
// and ';' ends the expression, so the result is true. "s = s + f(x);" fails because the '(' after
// f is neither '+' nor an end. "s = s + s" fails at the second s.
bool is_growing_assignment(const CScriptCode& code, int k, int last,
                           const CText& name) {
  // Tokens past last read as EOF, so a range cut short ends the expression instead of being read
  // beyond.
  auto id = [&](int i) { return i <= last ? code.tokens[i].id : TK_EOF; };
  auto text = [&](int i) -> const CText& {
    static const CText none;
    int t = code.tokens[i].text;
    return t < 0 ? none : code.texts[t];
  };
  auto same = [](const CText& a, const char* b, int n) {
    return a.len == n && memcmp(a.buf, b, static_cast<size_t>(n)) == 0;
  };
  auto is_other_name = [&](int i) {
    return !same(text(i), name.buf, name.len) && !same(text(i), "this", 4);
  };
  // Past a parenthesised group that only reads other names and literals
  // (no call, assignment, `this` or the assigned name), or -1: nothing in
  // it can see or change the text while it grows.
  auto past_reading_group = [&](int i) {
    int depth = 0;
    for (; i <= last; i++) {
      int t = id(i);
      if (t == '(') {
        // A '(' right after a name or a ')' is a call. Reading i - 1 is in range, since the group
        // follows a '+'.
        if (id(i - 1) == TK_ID || id(i - 1) == ')') return -1;  // a call
        depth++;
      } else if (t == ')') {
        // Returns the index after the matching ')', where the caller expects '+' or an end.
        if (--depth == 0) return i + 1;
      } else if (t == TK_ID) {
        if (!is_other_name(i)) return -1;
      } else if (!is_reading_token(t)) {
        return -1;
      }
    }
    return -1;
  };
  k++;
  if (id(k) != TK_ID || !same(text(k), name.buf, name.len) || id(k + 1) != '+')
    return false;
  k += 2;
  for (;;) {
    int operand = id(k);
    if (operand == '(') {
      k = past_reading_group(k);
      if (k < 0) return false;
    } else if (operand == TK_ID) {
      const CText& first = text(k);
      if (same(first, name.buf, name.len) || same(first, "this", 4)) return false;
      // Only the first name of a chain is checked; the names after dots are members and may be
      // anything.
      k++;
      while (id(k) == '.' && id(k + 1) == TK_ID) k += 2;
    } else if (operand == TK_STRING || operand == TK_INT || operand == TK_FLOAT) {
      k++;
    } else {
      return false;
    }
    if (id(k) == '+') {
      k++;
    } else {
      // Any other token after an operand, '*' for one, makes this false.
      return ends_expression(id(k));
    }
  }
}

CText describe_position(const CText& data, int data_end, int pos) {
  int line = 1, col = 1;
  for (int i = 0; i < pos; i++) {
    char c = i < data_end && i < data.len ? data.buf[i] : '\0';
    if (c == '\n') {
      line++;
      col = 1;
    } else {
      col++;
    }
  }
  CText out;
  format(&out, "(line: %d, col: %d)", line, col);
  return out;
}

CText source_line_text(const char* data, int pos1, int pos2) {
  // With "x = ;\ny", an error at ';' (index 4) has data_pos 7 and data_end 7. So p is 5, the
  // newline: start backs to 0 and end stays 5, giving "x = ;". The forward scan needs data
  // NUL-terminated.
  int p = (pos1 < pos2 ? pos1 : pos2) - 2;
  if (p < 0) p = 0;
  // Back over every byte: code that follows a NUL of template text is
  // still on the line of that NUL.
  int start = p;
  while (start > 0 && data[start - 1] != '\n') start--;
  int end = p;
  while (data[end] != '\0' && data[end] != '\n') end++;
  CText line;
  line.append_bytes(data + start, end - start);
  return line;
}

uint64_t new_script_reading() {
  // An engine and its tokenizers stay on one thread.
  static thread_local uint64_t readings = 0;
  // Counting from 1 on each thread, so no two readings on one thread share a number.
  return ++readings;
}

// last_ is the EOF token and data_end_ is the text's length. rewind loads the first token and,
// since whole_ is set, runs any template text before it.
CScriptTokenizer::CScriptTokenizer(CScriptEngine* engine,
                                   std::shared_ptr<CScriptCode> code)
    : engine_(engine),
      code_(std::move(code)),
      first_(0),
      last_(static_cast<int>(code_->tokens.size()) - 1),
      data_end_(code_->data.len),
      whole_(true) {
  reading = new_script_reading();
  rewind();
}

// Shares the parent's code and reading. rewind loads the first token without its template text,
// since whole_ is false and i equals first_.
CScriptTokenizer::CScriptTokenizer(const CScriptTokenizer& parent, int first,
                                   int last)
    : engine_(parent.engine_),
      code_(parent.code_),
      first_(first),
      last_(last),
      whole_(false) {
  reading = parent.reading;
  data_end_ = last >= first ? code_->tokens[last].end + 1
                            : code_->tokens[first].start;
  rewind();
}

// The caller owns the result. If first_index is the current index, the range is empty and reads as
// EOF at once.
CScriptTokenizer* CScriptTokenizer::sub_range(int first_index) const {
  return new CScriptTokenizer(*this, first_index, index - 1);
}

// index starts one before first_, so scan_token moves onto it. For an empty range (last_ = first_
// - 1) the same step loads past last_ and yields EOF. prev_token_end is reset after scan_token
// copied token_end into it.
void CScriptTokenizer::rewind() {
  token_end = 0;
  index = first_ - 1;
  scan_token();
  prev_token_end = 0;
}

// Needs i >= 1. The template text of skipped tokens is not run; only token i's own is, through
// load.
void CScriptTokenizer::jump_to(int i) {
  prev_token_end = code_->tokens[i - 1].end;
  index = i;
  load(i);
}

// Chunks go to the engine in source order, each with this cursor's reading.
void CScriptTokenizer::run_chunks(int i) {
  const script_token& t = code_->tokens[i];
  for (int k = 0; k < t.chunk_count; k++)
    engine_->template_text(*code_, reading, code_->chunks[t.chunk_first + k]);
}

// unexpected throws, so the cursor advances only on a match.
void CScriptTokenizer::expect_token(int id) {
  if (token != id) unexpected(id);
  scan_token();
}

// The line shown holds min(data_pos, data_end_) - 2: the byte after the current token, or near the
// range's end.
void CScriptTokenizer::unexpected(int id) const {
  CText message;
  format(&message, "Got %s expected %s at %s(%s)\n", token_name(token).c_str(),
         token_name(id).c_str(), describe_position(token_start).c_str(),
         source_line_text(code_->data.c_str(), data_pos, data_end_).c_str());
  throw_script_error(message);
}

// Passing data_end_ makes bytes past a range count as plain columns.
CText CScriptTokenizer::describe_position(int pos) const {
  return ::describe_position(code_->data, data_end_,
                             pos < 0 ? prev_token_end : pos);
}
