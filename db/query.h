// Statement tokenizer and the clause object: token codes, the keyword
// table, and the WHERE conditions and AS aliases of one statement.
// The grammar of each statement is executor.cc's.
#ifndef DB_QUERY_H
#define DB_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "db/column.h"
#include "text/text.h"

const int SQL_STATEMENT_BUFFER = 2048;
const int SQL_TOKEN_BUFFER = 256;

// Token codes; keywords 0..26 and 32..38 in the order of the keyword table
// (keep in step with keywords[] in query.cc).
enum {
  SQL_END = -1,
  // Not a code of the language: a token that does not fit its buffer.
  SQL_TOO_LONG = -2,
  SQL_SELECT = 0, SQL_CREATE, SQL_INSERT, SQL_UPDATE, SQL_DELETE, SQL_DROP,
  SQL_FROM, SQL_INTO, SQL_WHERE, SQL_SHOW, SQL_ORDER, SQL_BY, SQL_SET,
  SQL_LIMIT, SQL_TABLES, SQL_TABLE, SQL_DATABASES, SQL_DATABASE, SQL_VALUES,
  SQL_QUIT, SQL_USE, SQL_AND, SQL_OR, SQL_AS, SQL_HELP, SQL_ASC, SQL_DESC,
  SQL_OPEN = 27, SQL_CLOSE = 28, SQL_COMMA = 29, SQL_SEMICOLON = 30,
  SQL_OPERATOR = 31,
  SQL_ALTER = 32, SQL_ADD, SQL_AFTER, SQL_TO, SQL_MODIFY, SQL_RENAME,
  SQL_COLUMN,
  SQL_LITERAL = 98,
  SQL_IDENTIFIER = 99,
};

// Reads the first token of the NUL-terminated statement buffer into token
// (at most 255 bytes and its NUL), removes it and the spaces after it from
// the buffer, and answers its code. A quoted token without its closing
// quote answers SQL_END and empties the buffer; a token longer than 255
// bytes answers SQL_TOO_LONG, empties the buffer and leaves token empty.
int32_t sql_token(char* statement, char* token);
// sql_token, the code through *code; 0 when it is first or second, else 1.
int32_t sql_expect(char* statement, char* token, int32_t* code, int32_t first,
                   int32_t second);

struct CDbQuery {
  std::vector<CText> where_tokens;  // four per condition
  std::vector<int32_t> where_codes;
  CDbAliasMap column_aliases;  // alias of a selected item -> the item
  CDbAliasMap table_aliases;   // alias of a FROM table -> its name
};

void query_init(CDbQuery* query);
void query_copy(CDbQuery* destination, const CDbQuery& source);
void query_add_token(CDbQuery* query, const CText& text, int32_t code);
void query_destroy(CDbQuery* query);
// Removes the condition group that starts at entry first.
void query_remove_group(CDbQuery* query, size_t first);

#endif
