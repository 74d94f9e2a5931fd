// Statement tokenizer: blanks, quoted literals and names, punctuation,
// operators, numbers and words with the keyword lookup; the clause object.
#include "db/query.h"

#include <string.h>

#include "platform/platform.h"

namespace {

struct keyword {
  const char* word;
  int32_t code;
};

// Searched in this order; keep in step with the codes in query.h.
const keyword keywords[] = {
    {"select", 0},   {"create", 1},     {"insert", 2},    {"update", 3},
    {"delete", 4},   {"drop", 5},       {"from", 6},      {"into", 7},
    {"where", 8},    {"show", 9},       {"order", 10},    {"by", 11},
    {"set", 12},     {"limit", 13},     {"tables", 14},   {"table", 15},
    {"databases", 16}, {"database", 17}, {"values", 18},  {"quit", 19},
    {"use", 20},     {"and", 21},       {"or", 22},       {"as", 23},
    {"help", 24},    {"asc", 25},       {"desc", 26},     {"alter", 32},
    {"add", 33},     {"after", 34},     {"to", 35},       {"modify", 36},
    {"rename", 37},  {"column", 38},    {"like", 31},
};

// Every control byte and space counts as blank, but the terminator does not.
bool is_blank(unsigned char c) { return c >= 0x01 && c <= 0x20; }

bool ends_word(char c) {
  // Among the blanks, only the space ends a word. A tab or newline right after a word becomes part
  // of it.
  return c == '\0' || c == ' ' || c == ',' || c == '=' || c == '>' ||
         c == '<' || c == ';' || c == '(' || c == ')';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Drops the consumed bytes and the spaces after them.
void consume(char* statement, size_t used) {
  while (statement[used] == ' ') used++;
  // The + 1 moves the terminator too.
  memmove(statement, statement + used, strlen(statement + used) + 1);
}

int32_t too_long(char* statement, char* token) {
  // Emptying the statement makes every later sql_token call answer SQL_END.
  statement[0] = '\0';
  token[0] = '\0';
  return SQL_TOO_LONG;
}

}  // namespace

int32_t sql_token(char* statement, char* token) {
  size_t p = 0;
  while (is_blank(static_cast<unsigned char>(statement[p]))) p++;
  const char first = statement[p];
  size_t n = 0;
  token[0] = '\0';
  if (first == '\0') return SQL_END;

  // Inside quotes, a backslash takes the next byte literally: 'it\'s' gives the token it's.
  // Backquotes give an identifier; single and double quotes give a literal.
  if (first == '"' || first == '\'' || first == '`') {
    p++;
    for (;;) {
      char c = statement[p];
      if (c == '\0') break;
      if (c == first) break;
      if (c == '\\') {
        c = statement[++p];
        if (c == '\0') break;
      }
      if (n >= SQL_TOKEN_BUFFER - 1) return too_long(statement, token);
      token[n++] = c;
      p++;
    }
    token[n] = '\0';
    // The text is emptied, so the rest of the statement reads as its end.
    if (statement[p] == '\0') {  // no closing quote
      statement[0] = '\0';
      token[0] = '\0';
      return SQL_END;
    }
    consume(statement, p + 1);
    return first == '`' ? SQL_IDENTIFIER : SQL_LITERAL;
  }

  switch (first) {
    case '(': case ')': case ',': case ';':
      token[0] = first;
      token[1] = '\0';
      consume(statement, p + 1);
      return first == '(' ? SQL_OPEN
             : first == ')' ? SQL_CLOSE
             : first == ',' ? SQL_COMMA
                            : SQL_SEMICOLON;
    case '<': case '>':
      token[n++] = first;
      // "<=" and ">=" form one two-byte token; "<" and ">" otherwise stand alone.
      if (statement[p + 1] == '=') token[n++] = '=';
      token[n] = '\0';
      consume(statement, p + n);
      return SQL_OPERATOR;
    case '=':
      token[0] = '=';
      token[1] = '\0';
      consume(statement, p + 1);
      return SQL_OPERATOR;
  }

  // A sign or a dot starts a number followed by any run of digits and dots. "-" alone and "1.2.3"
  // both come out as literals.
  if (first == '+' || first == '-' || first == '.' || is_digit(first)) {
    token[n++] = first;
    size_t q = p + 1;
    while (is_digit(statement[q]) || statement[q] == '.') {
      if (n >= SQL_TOKEN_BUFFER - 1) return too_long(statement, token);
      token[n++] = statement[q++];
    }
    token[n] = '\0';
    consume(statement, q);
    return SQL_LITERAL;
  }

  size_t q = p;
  while (!ends_word(statement[q])) {
    if (n >= SQL_TOKEN_BUFFER - 1) return too_long(statement, token);
    token[n++] = statement[q++];
  }
  token[n] = '\0';
  consume(statement, q);
  // Nine is the length of the longest keyword, "databases", so longer words skip the search.
  if (n <= 9) {
    // Keywords are lower-case ASCII: a first byte that folds to another
    // letter rules one out without the comparison.
    const char first = static_cast<char>(token[0] | 0x20);
    for (const keyword& k : keywords) {
      if (k.word[0] == first && plat_stricmp(token, k.word) == 0) {
        // The token is replaced by the keyword's lower-case spelling, whatever case was written.
        strcpy(token, k.word);
        return k.code;
      }
    }
  }
  return SQL_IDENTIFIER;
}

// Reads one token into *code. Answers 0 when it is first or second, 1 otherwise.
int32_t sql_expect(char* statement, char* token, int32_t* code, int32_t first,
                   int32_t second) {
  *code = sql_token(statement, token);
  return (*code == first || *code == second) ? 0 : 1;
}

void query_init(CDbQuery* query) {
  query->where_tokens.clear();
  query->where_codes.clear();
  query->column_aliases.clear();
  query->table_aliases.clear();
}

void query_copy(CDbQuery* destination, const CDbQuery& source) {
  *destination = source;
}

// Tokens and codes are pushed together, so index i of both lists describes the same token.
void query_add_token(CDbQuery* query, const CText& text, int32_t code) {
  query->where_tokens.push_back(text);
  query->where_codes.push_back(code);
}

void query_destroy(CDbQuery* query) { query_init(query); }

// Removes four entries from both lists starting at first: one condition group as the executor's
// parse_conditions builds it. first + 4 must not exceed the list size.
void query_remove_group(CDbQuery* query, size_t first) {
  query->where_tokens.erase(query->where_tokens.begin() + first,
                            query->where_tokens.begin() + first + 4);
  query->where_codes.erase(query->where_codes.begin() + first,
                           query->where_codes.begin() + first + 4);
}
