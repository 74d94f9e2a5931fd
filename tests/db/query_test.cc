// The statement tokenizer's codes and texts, and the clause object that a
// WHERE list fills.
#include "db/query.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "db/catalog.h"
#include "db/executor.h"

namespace {

// One tokenizer result: its code and the text written to the token buffer.
struct Token {
  int32_t code;
  std::string text;
  bool operator==(const Token& o) const { return code == o.code && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << t.code << ":" << t.text;
}

// Every token up to and including the end.
std::vector<Token> tokens(const std::string& statement) {
  char buf[SQL_STATEMENT_BUFFER];
  char token[SQL_TOKEN_BUFFER];
  // snprintf cuts an overlong statement to the buffer size instead of overflowing it.
  snprintf(buf, sizeof buf, "%s", statement.c_str());
  std::vector<Token> out;
  // The cap of 100 ends the loop even if no negative code ever comes back.
  for (int i = 0; i < 100; i++) {
    int32_t code = sql_token(buf, token);
    out.push_back({code, token});
    if (code < 0) break;
  }
  return out;
}

// Keywords are lower-cased; each punctuation character is its own token, so "<>" and "==" split in
// two; a number token takes its sign and any dots, but "5-3" and "12ab" split; a tab does not
// separate words; an unterminated quote or a trailing escape ends at once with -1.
TEST(SqlToken, CodesAndTexts) {
  struct Case { const char* in; std::vector<Token> want; };
  const Case cases[] = {
      {"select * from t", {{0, "select"}, {99, "*"}, {6, "from"}, {99, "t"}, {-1, ""}}},
      {"SeLeCt selected", {{0, "select"}, {99, "selected"}, {-1, ""}}},
      {"a>=5", {{99, "a"}, {31, ">="}, {98, "5"}, {-1, ""}}},
      {"a<>b", {{99, "a"}, {31, "<"}, {31, ">"}, {99, "b"}, {-1, ""}}},
      {"a==b", {{99, "a"}, {31, "="}, {31, "="}, {99, "b"}, {-1, ""}}},
      {"a != 5", {{99, "a"}, {99, "!"}, {31, "="}, {98, "5"}, {-1, ""}}},
      {"-12 +.5 5-3 1.2.3 - 12ab",
       {{98, "-12"}, {98, "+.5"}, {98, "5"}, {98, "-3"}, {98, "1.2.3"},
        {98, "-"}, {98, "12"}, {99, "ab"}, {-1, ""}}},
      {"'it\\'s' \"a'b\" ''", {{98, "it's"}, {98, "a'b"}, {98, ""}, {-1, ""}}},
      {"`select` `a b`", {{99, "select"}, {99, "a b"}, {-1, ""}}},
      {"a\tb \n\r c", {{99, "a\tb"}, {99, "c"}, {-1, ""}}},
      {"t.c,x;(", {{99, "t.c"}, {29, ","}, {99, "x"}, {30, ";"}, {27, "("}, {-1, ""}}},
      {"Like LIMIT column", {{31, "like"}, {13, "limit"}, {38, "column"}, {-1, ""}}},
      {"count number string", {{99, "count"}, {99, "number"}, {99, "string"}, {-1, ""}}},
      {"'open", {{-1, ""}}},
      {"'ends in \\", {{-1, ""}}},
      {"x \xE3\x81\x82", {{99, "x"}, {99, "\xE3\x81\x82"}, {-1, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, tokens(c.in)) << c.in;
}

TEST(SqlToken, EachKeywordHasItsCode) {
  const char* words[] = {"select", "create", "insert", "update", "delete", "drop",
                         "from", "into", "where", "show", "order", "by", "set",
                         "limit", "tables", "table", "databases", "database",
                         "values", "quit", "use", "and", "or", "as", "help",
                         "asc", "desc"};
  // The first 27 keywords take codes equal to their index in this list.
  for (int i = 0; i < 27; i++) EXPECT_EQ(i, tokens(words[i])[0].code) << words[i];
  const char* later[] = {"alter", "add", "after", "to", "modify", "rename", "column"};
  // The later keywords take codes from 32 upward, in this order.
  for (int i = 0; i < 7; i++) EXPECT_EQ(32 + i, tokens(later[i])[0].code) << later[i];
}

TEST(SqlToken, ConsumesInPlaceAndStopsAtTheEnd) {
  char buf[SQL_STATEMENT_BUFFER] = "  ab   cd  ";
  char token[SQL_TOKEN_BUFFER];
  // The token and the spaces after it are removed from buf in place, leaving "cd  ".
  EXPECT_EQ(99, sql_token(buf, token));
  EXPECT_STREQ("cd  ", buf);
  int32_t code;
  // sql_expect returns 0 when the code read matches one of the two given (here 99 for "cd"), and 1
  // otherwise, storing the code; at the end that code is -1.
  EXPECT_EQ(0, sql_expect(buf, token, &code, 98, 99));
  EXPECT_EQ(1, sql_expect(buf, token, &code, 98, 98));
  EXPECT_EQ(-1, code);
  EXPECT_EQ(-1, sql_token(buf, token));
  strcpy(buf, "'unterminated text");
  EXPECT_EQ(-1, sql_token(buf, token));
  EXPECT_STREQ("", buf);
}

// For a bare word, a single-quoted text and a backquoted name alike, an overlong token gives
// SQL_TOO_LONG with an empty token text and consumes the rest of buf, so the next call gives
// SQL_END.
TEST(SqlToken, ALongerTokenNeverOverrunsItsBuffer) {
  for (const char* quote : {"", "'", "`"}) {
    std::string s = std::string(quote) + std::string(1000, 'x') + quote + " y";
    char buf[SQL_STATEMENT_BUFFER];
    char token[SQL_TOKEN_BUFFER];
    snprintf(buf, sizeof buf, "%s", s.c_str());
    EXPECT_EQ(SQL_TOO_LONG, sql_token(buf, token)) << quote;
    EXPECT_STREQ("", token);
    EXPECT_EQ(SQL_END, sql_token(buf, token));
  }
  // A 255-character number is still read as a number token.
  EXPECT_EQ(98, tokens("1" + std::string(254, '2'))[0].code);
}

// query_copy makes b independent: the token added to a afterwards leaves b with one token, and
// query_init then empties a's tokens and aliases without touching b.
TEST(Query, CopiesAreIndependent) {
  CDbQuery a;
  query_add_token(&a, CText("AND"), 21);
  a.table_aliases[CText("x")] = CText("t");
  CDbQuery b;
  query_copy(&b, a);
  query_add_token(&a, CText("a"), 99);
  EXPECT_EQ(1u, b.where_tokens.size());
  EXPECT_STREQ("t", b.table_aliases[CText("x")].c_str());
  query_init(&a);
  EXPECT_TRUE(a.where_tokens.empty() && a.table_aliases.empty());
}

}  // namespace
