// The tokenizer's reading of texts: tokens and their texts, numbers,
// string escapes, comments, template switches, names and positions.
#include <gtest/gtest.h>

#include <string>

#include "script/tokenizer.h"

#include "tests/support/text_bytes.h"

namespace {


// The tokens of the text, each as its printed name and, when it has one,
// its text: "INT:0x1F ID:x '+'".
std::string tokens_of(const std::string& text, int in_code = 1) {
  std::shared_ptr<CScriptCode> code = read_script_code(text_of(text), in_code);
  std::string out;
  for (const script_token& t : code->tokens) {
    if (!out.empty()) out += ' ';
    out += token_name(t.id).c_str();
    if (t.text >= 0 && t.id >= TK_ID && t.id <= TK_STRING) {
      const CText& s = code->texts[t.text];
      out += ':' + std::string(s.buf, s.len);
    }
  }
  return out;
}

TEST(Tokenizer, ReadsNumbersAsWritten) {
  struct Case { const char* text; const char* tokens; };
  const Case cases[] = {
      {"0x1F", "INT:0x1F EOF"},
      {"0X1F", "INT:0 ID:X1F EOF"},
      {"0x1.5", "INT:0x1 '.' INT:5 EOF"},
      {"1e+5", "FLOAT:1e '+' INT:5 EOF"},
      {"1e-5", "FLOAT:1e-5 EOF"},
      {"12e3 1.5 .5", "FLOAT:12e3 FLOAT:1.5 '.' INT:5 EOF"},
      {"007", "INT:007 EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tokens, tokens_of(c.text)) << c.text;
}

TEST(Tokenizer, DecodesStringEscapes) {
  struct Case { std::string text; std::string value; };
  const Case cases[] = {
      {"'\\101'", "A"},
      {"\"\\101\"", "101"},
      {"\"\\xE3\"", "\xE3"},
      {"'\\xe3'", "\xE3"},
      {"\"\\q\\\"\\'\\\\\"", "q\"'\\"},
      {"\"a\\tb\\nc\\rd\\a\"", "a\tb\nc\rd\a"},
      {"'it\"s'", "it\"s"},
      // "\x4" takes the closing quote as its second digit.
      {"\"\\x4\"x", std::string("\x04x", 2)},
      // '\0' takes the apostrophe and the byte after it as octal digits.
      {"'\\0'1'", std::string("\0", 1)},
      {"\"open", "open"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<CScriptCode> code = read_script_code(text_of(c.text), 1);
    ASSERT_EQ(TK_STRING, code->tokens[0].id) << c.text;
    const CText& s = code->texts[code->tokens[0].text];
    EXPECT_EQ(c.value, std::string(s.buf, s.len)) << c.text;
  }
}

TEST(Tokenizer, ReadsOperatorsCommentsAndTemplateSwitches) {
  struct Case { const char* text; int in_code; const char* tokens; };
  const Case cases[] = {
      {"a === b !== c >>> d >>= e", 1,
       "ID:a === ID:b !== ID:c >> ID:d >>= ID:e EOF"},
      {"a |= b || c &= d && e ^= f << g <<= h", 1,
       "ID:a |= ID:b || ID:c &= ID:d && ID:e ^= ID:f << ID:g <<= ID:h EOF"},
      {"/*/ x */", 1, "ID:x '*' '/' EOF"},
      {"a // c\nb /* c */ d", 1, "ID:a ID:b ID:d EOF"},
      {"x ?> text <? y", 1, "ID:x ID:y EOF"},
      {"<?xml version", 0, "ID:xml ID:version EOF"},
      {"page only", 0, "EOF"},
      {"\"?>\" // ?>\n z", 1, "STRING:?> ID:z EOF"},
      {"if else do while for break continue function return var", 1,
       "if else do while for break continue function return var EOF"},
      {"true false null undefined new If", 1,
       "true false null undefined new ID:If EOF"},
      {"a \xE3 \x0C", 1, "ID:a ?[-29] ?[12] EOF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.tokens, tokens_of(c.text, c.in_code)) << c.text;
}

TEST(Tokenizer, EndsCodeAtANulAndSkipsItInTemplateText) {
  EXPECT_EQ("ID:a EOF", tokens_of(std::string("a\0b", 3)));
  // In template text the NUL and the byte after it are skipped like "<?".
  std::shared_ptr<CScriptCode> code =
      read_script_code(text_of(std::string("AB\0xc d", 7)), 0);
  EXPECT_EQ(TK_ID, code->tokens[0].id);
  EXPECT_STREQ("c", code->texts[code->tokens[0].text].c_str());
  ASSERT_EQ(1u, code->chunks.size());
  EXPECT_EQ(2, code->chunks[0].length);
}

TEST(Tokenizer, NamesTokens) {
  struct Case { int id; const char* name; };
  const Case cases[] = {
      {TK_RSHIFTUNSIGNED, ">>"}, {127, "'\x7f'"},  {12, "?[12]"},
      {-29, "?[-29]"},           {TK_OREQUAL, "|="}, {TK_OROR, "||"},
      {TK_EOF, "EOF"},           {TK_R_NEW, "new"}, {';', "';'"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.name, token_name(c.id).c_str());
}

TEST(Tokenizer, DescribesPositionsAndSourceLines) {
  CText text("ab\ncd\nef");
  EXPECT_STREQ("(line: 1, col: 1)", describe_position(text, text.len, 0).c_str());
  EXPECT_STREQ("(line: 2, col: 1)", describe_position(text, text.len, 3).c_str());
  EXPECT_STREQ("(line: 3, col: 3)", describe_position(text, text.len, 8).c_str());
  // Bytes beyond the range's end count as no line end.
  EXPECT_STREQ("(line: 1, col: 5)", describe_position(text, 2, 4).c_str());
  EXPECT_STREQ("cd", source_line_text(text.c_str(), 6, 99).c_str());
  EXPECT_STREQ("ef", source_line_text(text.c_str(), 10, 8).c_str());
  EXPECT_STREQ("ab", source_line_text(text.c_str(), 1, 8).c_str());
}

TEST(Tokenizer, ReportsTheLineOfAnUnexpectedTokenOnLineThree) {
  std::shared_ptr<CScriptCode> code =
      read_script_code(CText("a;\nb;\nc d;\ne;"), 1);
  CScriptTokenizer t(nullptr, code);
  for (int i = 0; i < 5; i++) t.scan_token();  // at "d"
  try {
    t.expect_token(';');
    FAIL();
  } catch (CScriptException* e) {
    EXPECT_STREQ("Got ID expected ';' at (line: 3, col: 3)(c d;)\n",
                 e->message.c_str());
    delete e;
  }
}

TEST(Tokenizer, ShowsTheLineOfAnErrorAfterANulInTemplateText) {
  // A NUL and the byte after it end template text like "<?"; code after
  // it is on the line that follows.
  std::shared_ptr<CScriptCode> code =
      read_script_code(text_of(std::string("text\0?x;\n a b;", 14)), 0);
  EXPECT_EQ(" a b;", bytes(source_line_text(code->data.c_str(),
                                             code->tokens[3].end + 3,
                                             code->data.len)));
}

}  // namespace
