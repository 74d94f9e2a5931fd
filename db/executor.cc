// Statement executor: each statement is read whole first, then performed
// under the catalog lock (a SELECT lets go of it once its tables are
// registered as readers).
#include "db/executor.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "db/catalog.h"
#include "db/query.h"
#include "db/result.h"
#include "db/table.h"
#include "platform/platform.h"

namespace {

// The reply to HELP: a JSON-style array of one-element arrays, with a "name" header entry followed
// by one entry per statement form. sql_execute hands it out as is, with SQL_RESULT.
const char HELP_TEXT[] =
    "[[\"name\"][\"SHOW DATABASES;\"][\"SHOW TABLES;\"][\"DESC table_name;\"]"
    "[\"CREATE DATABASE database_name;\"][\"CREATE TABLE table_name("
    "column_name1 number/string,...);\"][\"USE database_nameE;\"]"
    "[\"DROP database_name;\"][\"DROP table_name;\"][\"ALTER TABLE TABLENAME "
    "ADD (COLUMN1 definition1,COLUMN2 definition2..);\"][\"ALTER TABLE "
    "TABLENAME MODIFY (COLUMN1 definition1,COLUMN2 definition2..);\"]"
    "[\"ALTER TABLE TABLENAME DROP (COLUMN1, COLUMN2..);\"][\"ALTER TABLE "
    "TABLENAME RENAME TO NEWTABLENAME;\"][\"ALTER TABLE TABLENAME RENAME "
    "COLUMN OLDCOLUMN TO NEWCOLUMN;\"][\"select/insert/update/delete..\"]]";

// Atomic so that db_set_path_resolver and a CREATE TABLE ... FROM running on another thread need
// no lock between them. nullptr means paths are used as written.
std::atomic<db_path_resolver> path_resolver{nullptr};

// The statement being read: its buffer, the token in hand and its code.
class CStatement {
 public:
  // The caller must ensure sql.len is at most SQL_STATEMENT_BUFFER - 1 so the text and its
  // terminator fit. sql_execute checks this before any CStatement is built.
  explicit CStatement(const CText& sql) {
    memcpy(text_, sql.buf, sql.len);
    text_[sql.len] = '\0';
  }
  // sql_token consumes the token from text_, so each call moves one token further. The returned
  // code is also kept in code for is() and at_end().
  int32_t next() {
    code = sql_token(text_, token_);
    return code;
  }
  CText token() const { return CText(token_); }
  bool is(int32_t c) const { return code == c; }
  bool is_operand() const {
    return code == SQL_LITERAL || code == SQL_IDENTIFIER;
  }
  // The semicolon is optional, and nothing after one is examined. Both "DELETE FROM t;" and
  // "DELETE FROM t" end here.
  bool at_end() const { return code == SQL_SEMICOLON || code == SQL_END; }
  // The code of the token in hand; SQL_END until the first next().
  int32_t code = SQL_END;

 private:
  char text_[SQL_STATEMENT_BUFFER];
  char token_[SQL_TOKEN_BUFFER];
};

// Every token fits its buffer; reading the statement once more ahead of
// time keeps a cut token from ever standing for the end of the text.
bool tokens_fit(const CText& sql) {
  // A copy of its own, since reading consumes the buffer it reads from.
  CStatement s(sql);
  for (;;) {
    int32_t c = s.next();
    if (c == SQL_TOO_LONG) return false;
    if (c == SQL_END) return true;
  }
}

// condition {(AND | OR) condition}, after WHERE; leaves the token after it.
int parse_conditions(CStatement* s, CDbQuery* q) {
  // A leading "AND" gives every condition the same four-token shape: connector, operand, operator,
  // operand. For "a = 1 OR b > 2" the query gets AND a = 1 OR b > 2, eight tokens in two groups.
  query_add_token(q, CText("AND"), SQL_AND);
  for (;;) {
    if (!s->is_operand()) return -1;
    query_add_token(q, s->token(), s->code);
    if (s->next() != SQL_OPERATOR) return -1;
    query_add_token(q, s->token(), s->code);
    s->next();
    if (!s->is_operand()) return -1;
    query_add_token(q, s->token(), s->code);
    s->next();
    // Any token but AND or OR ends the list and stays in hand for the caller.
    if (!s->is(SQL_AND) && !s->is(SQL_OR)) return 0;
    query_add_token(q, s->token(), s->code);
    s->next();
  }
}

// The type word of a column definition: 1 number, 0 string, -1 neither.
int type_flag(const CText& word) {
  // The comparison ignores case, so "NUMBER" and "Number" both count as number.
  if (plat_stricmp(word.c_str(), "number") == 0) return 1;
  if (plat_stricmp(word.c_str(), "string") == 0) return 0;
  return -1;
}

// "(" column type {"," column type} ")"; the token in hand is "(".
int parse_definitions(CStatement* s, const CText& table,
                      std::vector<CDbColumn>* columns) {
  // ADD, MODIFY and DROP all share this grammar, so each name must be followed by a type word.
  if (!s->is(SQL_OPEN)) return -1;
  for (;;) {
    if (s->next() != SQL_IDENTIFIER) return -1;
    CText name = s->token();
    if (s->next() != SQL_IDENTIFIER) return -1;
    int flag = type_flag(s->token());
    if (flag < 0) return -1;
    CDbColumn c;
    column_init(&c, table, name, flag);
    columns->push_back(c);
    s->next();
    // At least one definition is required. "()" fails because ")" is not an identifier.
    if (s->is(SQL_CLOSE)) return 0;
    if (!s->is(SQL_COMMA)) return -1;
  }
}

CDbTable* find_table(CDbDatabase* database, const CText& name) {
  // Callers hold the catalog lock while the tables map is read.
  auto at = database->tables.find(name);
  return at == database->tables.end() ? nullptr : at->second;
}

// The index of the one column the reference names; -1 none, -2 several.
int one_column(const CDbTable* table, const CText& reference) {
  // Empty alias maps, so only the column's own names can match, never an alias.
  const CDbAliasMap none;
  int found = -1;
  for (size_t i = 0; i < table->columns.size(); i++) {
    if (column_matches(*table->columns[i], reference, none, none)) {
      // A second match stops the scan at once. Callers treat -2 like -1 or as a refusal, depending
      // on whether they need the name free or taken.
      if (found >= 0) return -2;
      found = static_cast<int>(i);
    }
  }
  return found;
}

// select -> SELECT item {"," item} FROM table [AS alias] {"," table [AS
//   alias]} [WHERE conditions] [ORDER BY identifier [ASC | DESC]]
//   [LIMIT literal ["," literal]] [";"]
int run_select(CStatement* s, CDbDatabase* database, CText* out) {
  std::vector<CText> items, tables;
  CDbQuery q;
  CText order;
  bool ordered = false;
  int32_t descending = 0;
  std::vector<int32_t> limits;
  s->next();
  for (;;) {
    if (!s->is(SQL_IDENTIFIER)) return -1;
    CText item = s->token();
    s->next();
    // "count" counts as the function only when "(" follows. Any single identifier between the
    // parentheses is accepted, and the item is recorded as "count(*)". For example, count(id)
    // becomes "count(*)".
    if (plat_stricmp(item.c_str(), "count") == 0 && s->is(SQL_OPEN)) {
      if (s->next() != SQL_IDENTIFIER || s->next() != SQL_CLOSE) return -1;
      item = "count(*)";
      s->next();
    }
    if (s->is(SQL_AS)) {
      if (s->next() != SQL_IDENTIFIER) return -1;
      // Maps the alias to the item it names, for later lookups in the query.
      q.column_aliases[s->token()] = item;
      s->next();
    }
    items.push_back(item);
    if (s->is(SQL_COMMA)) {
      s->next();
      continue;
    }
    if (s->is(SQL_FROM)) break;
    return -1;
  }
  s->next();
  for (;;) {
    if (!s->is(SQL_IDENTIFIER)) return -1;
    CText table = s->token();
    tables.push_back(table);
    s->next();
    if (s->is(SQL_AS)) {
      if (s->next() != SQL_IDENTIFIER) return -1;
      q.table_aliases[s->token()] = table;
      s->next();
    }
    if (!s->is(SQL_COMMA)) break;
    s->next();
  }
  if (s->is(SQL_WHERE)) {
    s->next();
    if (parse_conditions(s, &q) != 0) return -1;
  }
  if (s->is(SQL_ORDER)) {
    if (s->next() != SQL_BY || s->next() != SQL_IDENTIFIER) return -1;
    order = s->token();
    ordered = true;
    s->next();
    if (s->is(SQL_ASC) || s->is(SQL_DESC)) {
      // 1 for DESC; stays 0 for ASC or when no direction is given.
      descending = s->is(SQL_DESC);
      s->next();
    }
  }
  if (s->is(SQL_LIMIT)) {
    if (s->next() != SQL_LITERAL) return -1;
    // One or two numbers are kept in the order written. result_limit interprets them.
    limits.push_back(plat_atoi(s->token().c_str()));
    s->next();
    if (s->is(SQL_COMMA)) {
      if (s->next() != SQL_LITERAL) return -1;
      limits.push_back(plat_atoi(s->token().c_str()));
      s->next();
    }
  }
  // The whole statement is checked before the catalog lock is taken, so a syntax error never waits
  // on the lock.
  if (!s->at_end()) return -1;

  std::vector<CDbTable*> from;
  {
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    for (const CText& name : tables) {
      CDbTable* t = find_table(database, name);
      // An unknown table refuses the statement before any table is registered, so nothing needs
      // leaving.
      if (!t) return -1;
      from.push_back(t);
    }
    // Registered now, so that no writer and no DROP TABLE can touch them
    // once the catalog lock is gone.
    for (CDbTable* t : from) table_reader_enter(t);
  }
  CDbResultSet set;
  query_copy(&set.query, q);
  int rc = SQL_RESULT;
  // from always has at least one table, because the FROM loop requires an identifier first.
  result_add_first_table(&set, from[0]);
  // From here on, failures go into rc instead of returning, so every path reaches the
  // table_reader_leave calls.
  for (size_t i = 1; i < from.size() && rc == SQL_RESULT; i++)
    if (result_add_table(&set, from[i]) != 0) rc = SQL_REFUSED;
  if (rc == SQL_RESULT && !set.query.where_tokens.empty()) rc = SQL_REFUSED;
  if (rc == SQL_RESULT) {
    // Only the first item decides: count(*) first switches the set to counting, and ORDER BY,
    // projection and LIMIT are skipped.
    if (same_text(items[0], CText("count(*)"))) {
      set.count_mode = 1;
    } else {
      if (ordered) result_order(&set, order, descending);
      // "*" as the first item keeps every column, so no projection is done.
      if (!same_text(items[0], CText("*"))) result_project(&set, items);
      result_limit(&set, limits);
    }
    if (result_to_json(&set, out) != 0) {
      out->clear();
      rc = SQL_REFUSED;
    }
  }
  // The set is destroyed before the readers leave, so the tables it was built from stay in place
  // while it is torn down.
  result_destroy(&set);
  for (CDbTable* t : from) table_reader_leave(t);
  return rc;
}

// Parsing happens before the lock. Forms other than CREATE TABLE name (...), CREATE TABLE name
// FROM path and CREATE DATABASE name are ignored and answer 0.
int run_create(CStatement* s, CDbDatabase* database) {
  s->next();
  if (s->is(SQL_TABLE)) {
    if (s->next() != SQL_IDENTIFIER) return -1;
    const CText name = s->token();
    s->next();
    if (s->is(SQL_OPEN)) {
      std::vector<CDbColumn> columns;
      if (parse_definitions(s, name, &columns) != 0) return -1;
      std::lock_guard<std::mutex> hold(db_catalog->lock);
      // The name is checked again under the lock that guards the insertion, so two statements
      // can't both create the same table.
      if (find_table(database, name)) return -1;
      database->tables[name] = table_init(name, columns);
      database->changed = 1;
      return 0;
    }
    if (s->is(SQL_FROM)) {
      s->next();
      if (!s->is_operand()) return -1;
      const CText written = s->token();
      db_path_resolver resolve = path_resolver.load();
      // The resolver runs outside the catalog lock. Only the file import itself happens under it.
      const CText path = resolve ? resolve(written.c_str()) : written;
      std::lock_guard<std::mutex> hold(db_catalog->lock);
      if (find_table(database, name)) return -1;
      CDbTable* table = table_import_csv(name, path.c_str());
      if (!table) return -1;
      database->tables[name] = table;
      database->changed = 1;
      return 0;
    }
    return 0;
  }
  if (s->is(SQL_DATABASE)) {
    if (s->next() != SQL_IDENTIFIER) return -1;
    const CText name = s->token();
    // Names containing a slash, a backslash or a colon are refused.
    if (strpbrk(name.c_str(), "/\\:")) return -1;
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    if (db_catalog->databases.count(name)) return -1;
    // A database whose files cannot be made could never be saved.
    if (database_files_can_be_made(name) != 0) return -1;
    CDbDatabase* created = database_init(name);
    if (!created) return -1;  // a file left by a drop, damaged
    db_catalog->databases[name] = created;
    return 0;
  }
  return 0;
}

// insert -> INSERT INTO table "(" {identifier | ","} ")" VALUES
//   "(" {literal | identifier | ","} ")"
int run_insert(CStatement* s, CDbDatabase* database) {
  // Commas in both lists are skipped and not counted. "(a,,b)" and "(a b)" both give the names a
  // and b. How names are matched to values is left to table_insert_row.
  if (s->next() != SQL_INTO || s->next() != SQL_IDENTIFIER) return -1;
  const CText name = s->token();
  std::vector<CText> names, values;
  if (s->next() != SQL_OPEN) return -1;
  for (;;) {
    s->next();
    if (s->is(SQL_CLOSE)) break;
    if (s->is(SQL_IDENTIFIER))
      names.push_back(s->token());
    else if (!s->is(SQL_COMMA))
      return -1;
  }
  if (s->next() != SQL_VALUES || s->next() != SQL_OPEN) return -1;
  for (;;) {
    s->next();
    if (s->is(SQL_CLOSE)) break;
    if (s->is_operand())
      values.push_back(s->token());
    else if (!s->is(SQL_COMMA))
      return -1;
  }
  // The tokens after the closing parenthesis of VALUES are not read.
  std::lock_guard<std::mutex> hold(db_catalog->lock);
  CDbTable* table = find_table(database, name);
  if (!table) return -1;
  return table_insert_row(table, names, values);
}

// update -> UPDATE table SET column "=" value {"," column "=" value}
//   [WHERE conditions] [";"]
int run_update(CStatement* s, CDbDatabase* database) {
  if (s->next() != SQL_IDENTIFIER) return -1;
  const CText name = s->token();
  if (s->next() != SQL_SET) return -1;
  std::vector<CText> names, values;
  CDbQuery q;
  for (;;) {
    if (s->next() != SQL_IDENTIFIER) return -1;
    names.push_back(s->token());
    // Only "=" is taken as an assignment. "<" or ">=" are also SQL_OPERATOR tokens, but they are
    // refused here.
    if (s->next() != SQL_OPERATOR || !same_text(s->token(), CText("=")))
      return -1;
    s->next();
    if (!s->is_operand()) return -1;
    values.push_back(s->token());
    s->next();
    if (!s->is(SQL_COMMA)) break;
  }
  if (s->is(SQL_WHERE)) {
    s->next();
    if (parse_conditions(s, &q) != 0) return -1;
  }
  if (!s->at_end()) return -1;
  std::lock_guard<std::mutex> hold(db_catalog->lock);
  CDbTable* table = find_table(database, name);
  if (!table) return -1;
  return table_update(table, names, values, &q);
}

// delete -> DELETE FROM table [WHERE conditions] [";"]
int run_delete(CStatement* s, CDbDatabase* database) {
  if (s->next() != SQL_FROM || s->next() != SQL_IDENTIFIER) return -1;
  const CText name = s->token();
  CDbQuery q;
  s->next();
  if (s->is(SQL_WHERE)) {
    s->next();
    if (parse_conditions(s, &q) != 0) return -1;
  }
  if (!s->at_end()) return -1;
  std::lock_guard<std::mutex> hold(db_catalog->lock);
  CDbTable* table = find_table(database, name);
  if (!table) return -1;
  return table_delete(table, &q);
}

// DROP TABLE name and DROP DATABASE name; any other word after DROP is ignored and answers 0.
int run_drop(CStatement* s, CDbDatabase* database) {
  s->next();
  if (s->is(SQL_TABLE)) {
    if (s->next() != SQL_IDENTIFIER) return -1;
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    auto at = database->tables.find(s->token());
    if (at == database->tables.end()) return -1;
    CDbTable* table = at->second;
    // The table leaves the map before the wait. No new SELECT can find it from then on, because
    // SELECT looks tables up under this same lock.
    database->tables.erase(at);
    database->changed = 1;
    { CDbTableWriter wait_for_readers(table); }
    table_destroy(table);
    return 0;
  }
  if (s->is(SQL_DATABASE)) {
    if (s->next() != SQL_IDENTIFIER) return -1;
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    auto at = db_catalog->databases.find(s->token());
    if (at == db_catalog->databases.end()) return -1;
    if (db_catalog->loading.count(s->token())) return -1;  // being connected
    CDbDatabase* d = at->second;
    // A null entry is a database known to the catalog but not in memory. It is removed without a
    // save.
    if (d) {
      // A database that is still connected or running a statement is never dropped.
      if (d->connections > 0 || d->running > 0) return -1;
      // A save that fails keeps it, changes and all, for a later try.
      if (database_write(d) != 0) return -1;
      database_free(d);
    }
    db_catalog->databases.erase(at);
    return 0;
  }
  return 0;
}

// Answers 1 with *out filled for SHOW DATABASES and SHOW TABLES, and 0 for any other SHOW.
int run_show(CStatement* s, CDbDatabase* database, CText* out) {
  s->next();
  if (s->is(SQL_DATABASES)) {
    show_databases(out);
    return 1;
  }
  if (!s->is(SQL_TABLES)) return 0;
  s->next();
  if (s->at_end()) {
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    *out = "[";
    bool first = true;
    for (const auto& t : database->tables) {
      if (!first) out->append_char(',');
      first = false;
      out->append_char('"');
      append_json_escaped(out, t.first.buf, t.first.len);
      out->append_char('"');
    }
    out->append_char(']');
    return 1;
  }
  // After TABLES, FROM must be followed by an identifier or the statement is refused. Any other
  // continuation answers 1.
  if (s->is(SQL_FROM) && s->next() != SQL_IDENTIFIER) return -1;
  return 1;
}

// Writes one JSON object in an array, mapping each column to its type. A table with a number
// column id and a string column name gives [{"id":"NUMBER","name":"STRING"}].
int run_desc(CStatement* s, CDbDatabase* database, CText* out) {
  if (s->next() != SQL_IDENTIFIER) return -1;
  std::lock_guard<std::mutex> hold(db_catalog->lock);
  CDbTable* table = find_table(database, s->token());
  if (!table) return -1;
  // Columns change only under the catalog lock, which is held here.
  *out = "[{";
  bool first = true;
  for (const auto& c : table->columns) {
    if (!first) out->append_char(',');
    first = false;
    out->append_char('"');
    append_json_escaped(out, c->column_name.buf, c->column_name.len);
    *out += c->is_number ? "\":\"NUMBER\"" : "\":\"STRING\"";
  }
  *out += "}]";
  return 1;
}

// Every name is checked before any column is added, so a refused ADD leaves the table as it was.
int alter_add(CDbDatabase* database, CDbTable* table,
              const std::vector<CDbColumn>& listed) {
  for (size_t i = 0; i < listed.size(); i++) {
    // Both -2 (several matches) and a real index mean the name is taken. Only -1, no match, lets
    // it be added.
    if (one_column(table, listed[i].column_name) != -1) return -1;
    for (size_t k = 0; k < i; k++)
      if (same_text(listed[k].column_name, listed[i].column_name)) return -1;
  }
  const size_t rows = table_row_count(table);
  for (const CDbColumn& c : listed) {
    auto list = std::make_unique<CDbColumnData>();
    column_data_init(list.get(), c.is_number);
    list->values.reserve(rows, c.is_number ? 10 : 0);
    // Each existing row gets one empty value, so the new column holds as many values as the table
    // has rows.
    for (size_t r = 0; r < rows; r++) column_data_set(list.get(), CText(), -1);
    list->changed = 1;
    table->columns.push_back(std::make_unique<CDbColumn>(c));
    table->data.push_back(std::move(list));
  }
  database->changed = 1;
  return 0;
}

// All names are resolved before the first column is rebuilt. A missing or ambiguous name changes
// nothing.
int alter_modify(CDbDatabase* database, CDbTable* table,
                 const std::vector<CDbColumn>& listed) {
  std::vector<int> at;
  for (const CDbColumn& c : listed) {
    int i = one_column(table, c.column_name);
    if (i < 0) return -1;
    at.push_back(i);
  }
  for (size_t k = 0; k < listed.size(); k++) {
    const int i = at[k];
    auto list = std::make_unique<CDbColumnData>();
    column_data_init(list.get(), listed[k].is_number);
    const CDbColumnData* old = table->data[i].get();
    list->values.reserve(old->values.size(), listed[k].is_number ? 10 : 16);
    // Every old value is carried into data built for the new type. The column keeps its row count
    // and position; only its definition and storage change.
    for (size_t r = 0; r < old->values.size(); r++)
      column_data_set(list.get(), column_data_get(old, static_cast<int32_t>(r)),
                      -1);
    list->changed = 1;
    *table->columns[i] = listed[k];
    table->data[i] = std::move(list);
  }
  database->changed = 1;
  return 0;
}

int alter_drop(CDbDatabase* database, CDbTable* table,
               const std::vector<CDbColumn>& listed) {
  // Naming a column twice just marks it twice, so "DROP (a number, a number)" removes one column.
  std::vector<bool> gone(table->columns.size(), false);
  for (const CDbColumn& c : listed) {
    int i = one_column(table, c.column_name);
    if (i < 0) return -1;
    gone[i] = true;
  }
  size_t keep = 0;
  // Kept columns shift down in their original order. Dropping b from a, b, c leaves keep = 2, with
  // a and c in slots 0 and 1. columns and data stay index-aligned.
  for (size_t i = 0; i < table->columns.size(); i++) {
    if (gone[i]) continue;
    table->columns[keep] = std::move(table->columns[i]);
    table->data[keep] = std::move(table->data[i]);
    keep++;
  }
  table->columns.resize(keep);
  table->data.resize(keep);
  database->changed = 1;
  return 0;
}

// alter -> ALTER TABLE table (ADD | MODIFY | DROP) definitions
//        | ALTER TABLE table RENAME TO identifier
//        | ALTER TABLE table RENAME COLUMN identifier TO identifier
int run_alter(CStatement* s, CDbDatabase* database) {
  if (s->next() != SQL_TABLE) return -1;
  if (s->next() != SQL_IDENTIFIER) return -1;
  const CText name = s->token();
  s->next();
  // The form word is kept for dispatch after the lock is taken. An unknown form is ignored at the
  // end of this block.
  const int32_t form = s->code;
  std::vector<CDbColumn> listed;
  CText from, to;
  if (form == SQL_ADD || form == SQL_MODIFY || form == SQL_DROP) {
    s->next();
    if (parse_definitions(s, name, &listed) != 0) return -1;
  } else if (form == SQL_RENAME) {
    s->next();
    if (s->is(SQL_TO)) {
      if (s->next() != SQL_IDENTIFIER) return -1;
      to = s->token();
    } else if (s->is(SQL_COLUMN)) {
      if (s->next() != SQL_IDENTIFIER) return -1;
      from = s->token();
      if (s->next() != SQL_TO || s->next() != SQL_IDENTIFIER) return -1;
      to = s->token();
      // A name with "." would read back as a table and a column.
      if (memchr(to.buf, '.', to.len)) return -1;
    } else {
      return -1;
    }
  } else {
    return 0;
  }

  std::lock_guard<std::mutex> hold(db_catalog->lock);
  CDbTable* table = find_table(database, name);
  if (!table) return -1;
  // An empty from marks RENAME TO, since RENAME COLUMN always sets from to an identifier.
  if (form == SQL_RENAME && from.len == 0) {
    if (same_text(to, name)) return 0;
    if (find_table(database, to)) return -1;
    {
      // The writer waits for readers before the name changes, and lets go before the map is
      // rekeyed.
      CDbTableWriter writer(table);
      table->name = to;
      // Only columns carrying the table's old name are relabelled.
      for (auto& c : table->columns)
        if (same_text(c->table_name, name)) c->table_name = to;
    }
    // The old key is removed before the new one is stored; the earlier check ensures the new key
    // is free.
    database->tables.erase(name);
    database->tables[to] = table;
    database->changed = 1;
    return 0;
  }
  // The writer stays alive through the column changes below, including the alter_* calls.
  CDbTableWriter writer(table);
  if (form == SQL_RENAME) {
    int i = one_column(table, from);
    // The old name must match exactly one column, and the new name must match none.
    if (i < 0 || one_column(table, to) != -1) return -1;
    table->columns[i]->column_name = to;
    database->changed = 1;
    return 0;
  }
  if (form == SQL_ADD) return alter_add(database, table, listed);
  if (form == SQL_MODIFY) return alter_modify(database, table, listed);
  return alter_drop(database, table, listed);
}

}  // namespace

void db_set_path_resolver(db_path_resolver resolver) {
  path_resolver.store(resolver);
}

int32_t sql_execute(CDbDatabase* database, const CText& sql, CText* out) {
  if (!db_catalog || !database) return SQL_REFUSED;
  // The length test runs first. This keeps tokens_fit's CStatement copy inside its buffer, with
  // room for the terminator.
  if (sql.len > SQL_STATEMENT_BUFFER - 1 || !tokens_fit(sql))
    return SQL_REFUSED;
  CStatement s(sql);
  switch (s.next()) {
    case SQL_SELECT: return run_select(&s, database, out);
    case SQL_CREATE: return run_create(&s, database);
    case SQL_INSERT: return run_insert(&s, database);
    case SQL_UPDATE: return run_update(&s, database);
    case SQL_DELETE: return run_delete(&s, database);
    case SQL_DROP: return run_drop(&s, database);
    case SQL_SHOW: return run_show(&s, database, out);
    case SQL_HELP:
      *out = HELP_TEXT;
      return SQL_RESULT;
    case SQL_DESC: return run_desc(&s, database, out);
    case SQL_ALTER: return run_alter(&s, database);
    // An empty or blank statement is refused. Other first tokens, such as QUIT, USE or a plain
    // identifier, fall through to SQL_DONE.
    case SQL_END: return SQL_REFUSED;
  }
  return SQL_DONE;
}
