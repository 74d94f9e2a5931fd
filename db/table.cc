// Tables: creation, the CSV field tokenizer and import, INSERT, UPDATE,
// DELETE, the one-table WHERE filter and the reader/writer protocol.
#include "db/table.h"

#include <string.h>

#include <algorithm>
#include <functional>

#include "db/compare.h"
#include "platform/platform.h"
#include "text/file_helpers.h"

namespace {

// A writer waiting for readers to leave sleeps this many milliseconds between checks of the reader
// count, with the lock released.
const int WRITER_POLL_MS = 10;
// A CSV line longer than this cannot fit any table sensibly; it is skipped
// rather than held in memory whole.
const size_t CSV_MAX_LINE = 16u << 20;

// A byte in these ranges makes a quoted CSV field read the byte after it as its partner, so that
// partner is not taken as a quote, backslash or end of field.
bool is_sjis_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xD0 && c <= 0xEF);
}

// Second bytes in this range are kept with their lead byte; the range takes in the backslash, so a
// backslash here is kept rather than read as an escape.
bool is_sjis_trail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFD);
}

// Once the token holds max_len bytes, later bytes are dropped and too_long is set, so the token
// keeps its first max_len bytes.
void keep_byte(CText* token, char c, int max_len, bool* too_long) {
  if (token->len < max_len)
    token->append_char(c);
  else
    *too_long = true;
}

// Reads a file line by line, each line whole, without its line feed.
class CLineReader {
 public:
  // The reader owns the descriptor: the destructor closes it, so the caller must not close it too.
  explicit CLineReader(int fd) : fd_(fd) {}
  ~CLineReader() { plat_close(fd_); }
  // false at the end of the file. *skipped is set for a line that was
  // longer than CSV_MAX_LINE (its text is then empty).
  bool next(std::string* line, bool* skipped) {
    line->clear();
    *skipped = false;
    // any marks that this call found bytes, so a last line without a line feed still answers true;
    // a read that finds nothing with no bytes pending answers false.
    bool any = false;
    for (;;) {
      if (pos_ == len_) {
        // A read error is treated as the end of the file.
        int got = plat_read(fd_, buf_, sizeof buf_);
        if (got <= 0) return any;
        pos_ = 0;
        len_ = got;
      }
      any = true;
      const char* start = buf_ + pos_;
      const void* lf = memchr(start, '\n', len_ - pos_);
      size_t n = lf ? static_cast<const char*>(lf) - start : len_ - pos_;
      if (!*skipped) {
        // Once the line would pass the limit it is emptied, and the rest of it up to the line feed
        // is consumed without being stored.
        if (line->size() + n > CSV_MAX_LINE) {
          *skipped = true;
          line->clear();
        } else {
          line->append(start, n);
        }
      }
      pos_ += n;
      if (lf) {
        // The line feed itself is consumed, so the next call starts on the following line.
        pos_++;
        return true;
      }
    }
  }

 private:
  int fd_;
  char buf_[8192];
  int pos_ = 0;
  int len_ = 0;
};

// Drops trailing control bytes 0x01 to 0x1F (CR, tabs); spaces stay.
void trim_line_end(std::string* line) {
  while (!line->empty()) {
    unsigned char c = static_cast<unsigned char>(line->back());
    if (c < 0x01 || c > 0x1F) break;
    line->pop_back();
  }
}

// True when every byte is a space or a control byte, and also for the empty line.
bool is_blank_line(const std::string& line) {
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u > 0x20) return false;
  }
  return true;
}

// An identifier operand: only names written as names stand for columns.
// The column it names, -1 for none, -2 for more than one.
int named_column(const CDbTable* table, const CText& operand, int32_t code,
                 const CDbQuery& query) {
  // Literals and other token codes never name a column, even when their text matches a column's
  // name.
  if (code != SQL_IDENTIFIER) return -1;
  int found = -1;
  for (size_t i = 0; i < table->columns.size(); i++) {
    if (column_matches(*table->columns[i], operand, query.column_aliases,
                       query.table_aliases)) {
      // A second match ends the search at once with -2.
      if (found >= 0) return -2;
      found = static_cast<int>(i);
    }
  }
  return found;
}

}  // namespace

// A null list answers null, which the number filters read as using the fixed value. Without kept
// numbers, each value is converted into spare, and the answer points into spare, so spare must
// outlive its use.
const int32_t* db_numbers_of(const CDbColumnData* list,
                             std::vector<int32_t>* spare) {
  if (!list) return nullptr;
  if (const int32_t* kept = list->values.numbers()) return kept;
  const CDbValues& v = list->values;
  spare->resize(v.size());
  for (size_t r = 0; r < spare->size(); r++) (*spare)[r] = db_number_value(v[r]);
  return spare->data();
}

namespace {

// The bytes under AND become 0 where the condition fails, those under OR 1
// where it holds; bytes are 0 or 1, so this is an AND or an OR of the
// condition into each, without a branch per row.
template <typename Holds, typename Left, typename Right>
void apply_numbers(bool is_or, uint8_t* bits, size_t rows, Holds holds,
                   Left left, Right right) {
  // The connector is tested once, outside the row loop, rather than once per row.
  if (is_or) {
    for (size_t r = 0; r < rows; r++) bits[r] |= holds(left(r), right(r)) ? 1 : 0;
  } else {
    for (size_t r = 0; r < rows; r++) bits[r] &= holds(left(r), right(r)) ? 1 : 0;
  }
}

// The operator is a type, so that each one gets loops of its own.
template <typename Holds>
void filter_numbers(const int32_t* a, const int32_t* b, int32_t afixed,
                    int32_t bfixed, bool is_or, uint8_t* bits, size_t rows,
                    Holds holds) {
  auto column_a = [a](size_t r) { return a[r]; };
  auto column_b = [b](size_t r) { return b[r]; };
  auto fixed_a = [afixed](size_t) { return afixed; };
  auto fixed_b = [bfixed](size_t) { return bfixed; };
  // A null array stands for a fixed operand, so a literal is read once rather than once per row.
  if (a && b)
    apply_numbers(is_or, bits, rows, holds, column_a, column_b);
  else if (a)
    apply_numbers(is_or, bits, rows, holds, column_a, fixed_b);
  else if (b)
    apply_numbers(is_or, bits, rows, holds, fixed_a, column_b);
  else
    apply_numbers(is_or, bits, rows, holds, fixed_a, fixed_b);
}

}  // namespace

void db_filter_numbers(int op, bool is_or, const int32_t* a, const int32_t* b,
                       int32_t afixed, int32_t bfixed, uint8_t* bits,
                       size_t rows) {
  // An operator code other than these five leaves the bytes unchanged.
  switch (op) {
    case DB_OP_EQ:
      filter_numbers(a, b, afixed, bfixed, is_or, bits, rows, std::equal_to<int32_t>());
      break;
    case DB_OP_LT:
      filter_numbers(a, b, afixed, bfixed, is_or, bits, rows, std::less<int32_t>());
      break;
    case DB_OP_LE:
      filter_numbers(a, b, afixed, bfixed, is_or, bits, rows, std::less_equal<int32_t>());
      break;
    case DB_OP_GT:
      filter_numbers(a, b, afixed, bfixed, is_or, bits, rows, std::greater<int32_t>());
      break;
    case DB_OP_GE:
      filter_numbers(a, b, afixed, bfixed, is_or, bits, rows, std::greater_equal<int32_t>());
      break;
  }
}

// Each call must be paired with table_reader_leave; a CDbTableWriter waits until every reader has
// left.
void table_reader_enter(CDbTable* table) {
  std::lock_guard<std::mutex> hold(table->lock);
  table->busy++;
}

void table_reader_leave(CDbTable* table) {
  std::lock_guard<std::mutex> hold(table->lock);
  table->busy--;
}

// The writer keeps the lock for its whole life, so a new reader blocks in table_reader_enter until
// the writer is gone. While readers remain, the lock is released during each sleep so they can
// leave.
CDbTableWriter::CDbTableWriter(CDbTable* table) : table_(table) {
  table_->lock.lock();
  while (table_->busy > 0) {
    table_->lock.unlock();
    plat_sleep_ms(WRITER_POLL_MS);
    table_->lock.lock();
  }
}

CDbTableWriter::~CDbTableWriter() { table_->lock.unlock(); }

size_t table_row_count(const CDbTable* table) {
  // The count is that of the first column's values, and 0 for a table without columns.
  return table->data.empty() ? 0 : table->data[0]->values.size();
}

// Leading bytes 0x01 to 0x20 are skipped. The answer is CSV_END at the end of the line, CSV_COMMA
// for a comma, or CSV_FIELD. Only spaces after the token are skipped, and *line is left after
// them.
int32_t csv_token(const char** line, CText* token, int max_len,
                  bool* too_long) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*line);
  token->clear();
  while (*p >= 0x01 && *p <= 0x20) p++;
  int32_t code = CSV_FIELD;
  const unsigned char first = *p;
  if (first == '\0') {
    *line = reinterpret_cast<const char*>(p);
    return CSV_END;
  }
  // A field opened with either quote ends only at the same quote, so the other quote may appear
  // inside it.
  if (first == '"' || first == '\'') {
    p++;
    for (;;) {
      unsigned char c = *p;
      // With no closing quote the token is emptied and CSV_END is answered, even after kept bytes.
      if (c == '\0') {  // unterminated: nothing of the line remains
        token->clear();
        *line = reinterpret_cast<const char*>(p);
        return CSV_END;
      }
      if (c == first) {
        p++;
        break;
      }
      if (is_sjis_lead(c)) {
        unsigned char next = p[1];
        if (is_sjis_trail(next)) {
          keep_byte(token, c, max_len, too_long);
          keep_byte(token, next, max_len, too_long);
          p += 2;
          continue;
        }
        // The lead byte is kept and both bytes are consumed, so the bad second byte is dropped and
        // the field ends there.
        if (next != '\0') {  // a bad second byte ends the field
          keep_byte(token, c, max_len, too_long);
          p += 2;
          break;
        }
        // A lead byte at the end of the line is kept; the next pass then finds the NUL and answers
        // CSV_END.
        keep_byte(token, c, max_len, too_long);
        p++;
        continue;
      }
      // A backslash keeps the next byte as it is, a quote included; a backslash last on the line
      // empties the token and answers CSV_END.
      if (c == '\\') {
        if (p[1] == '\0') {
          token->clear();
          *line = reinterpret_cast<const char*>(p + 1);
          return CSV_END;
        }
        keep_byte(token, p[1], max_len, too_long);
        p += 2;
        continue;
      }
      keep_byte(token, c, max_len, too_long);
      p++;
    }
  } else if (first == ',') {
    token->append_char(',');
    p++;
    code = CSV_COMMA;
  } else {
    // An unquoted field ends at a space, a comma or the end of the line, so a tab stays inside it.
    // For example, "a b" reads as the field a, then b.
    while (*p != '\0' && *p != ' ' && *p != ',') {
      keep_byte(token, *p, max_len, too_long);
      p++;
    }
  }
  while (*p == ' ') p++;
  *line = reinterpret_cast<const char*>(p);
  return code;
}

CDbTable* table_init_from_header(const CText& name, const char* header) {
  CDbTable* table = new CDbTable;
  table->name = name;
  CDbTableWriter writer(table);
  std::vector<CText> fields;
  const char* p = header;
  CText token;
  bool too_long = false;
  // Header fields are names: a longer one is cut to the name limit.
  int32_t code = csv_token(&p, &token, DB_MAX_NAME, &too_long);
  // An empty header, or one that opens with a comma, gives a table with no columns.
  if (code != CSV_FIELD) return table;
  for (;;) {
    fields.push_back(token);
    code = csv_token(&p, &token, DB_MAX_NAME, &too_long);
    if (code != CSV_COMMA) break;
    code = csv_token(&p, &token, DB_MAX_NAME, &too_long);
    // A trailing comma returns before any column is made, so the table has no columns.
    if (code != CSV_FIELD) return table;  // a comma must lead to a field
  }
  for (const CText& field : fields) {
    CText column_name = field;
    int32_t is_number = 0;
    // Only the first colon splits the name from its type, and only exactly "number" after it makes
    // a number column. For example, "age:number" gives age as a number column, "age:num" gives age
    // as a text column, and "age" keeps its whole text as the name.
    const void* colon = memchr(field.buf, ':', field.len);
    if (colon) {
      int at = static_cast<int>(static_cast<const char*>(colon) - field.buf);
      column_name.clear();
      column_name.append_bytes(field.buf, at);
      is_number = (field.len - at - 1 == 6 &&
                   memcmp(field.buf + at + 1, "number", 6) == 0);
    }
    auto column = std::make_unique<CDbColumn>();
    column_init(column.get(), name, column_name, is_number);
    auto list = std::make_unique<CDbColumnData>();
    column_data_init(list.get(), is_number);
    // The columns and their data lists are pushed together, so index i of each refers to the same
    // column.
    table->columns.push_back(std::move(column));
    table->data.push_back(std::move(list));
  }
  return table;
}

CDbTable* table_init(const CText& name, const std::vector<CDbColumn>& columns) {
  CDbTable* table = new CDbTable;
  table->name = name;
  CDbTableWriter writer(table);
  for (const CDbColumn& c : columns) {
    table->columns.push_back(std::make_unique<CDbColumn>(c));
    auto list = std::make_unique<CDbColumnData>();
    column_data_init(list.get(), c.is_number);
    table->data.push_back(std::move(list));
  }
  return table;
}

void table_destroy(CDbTable* table) { delete table; }

int32_t table_insert_csv_line(CDbTable* table, const char* line) {
  std::vector<CText> fields;
  const char* p = line;
  CText token;
  bool too_long = false;
  // A comma where a field belongs adds an empty field, and so does the end of the line. For
  // example, "a,,b" gives a, the empty field and b; "a," gives a and the empty field; the empty
  // line gives one empty field.
  for (;;) {
    int32_t code = csv_token(&p, &token, DB_MAX_VALUE, &too_long);
    if (code == CSV_FIELD) {
      fields.push_back(token);
      // Anything but a comma after a field ends the line; the rest is ignored.
      if (csv_token(&p, &token, DB_MAX_VALUE, &too_long) != CSV_COMMA) break;
    } else if (code == CSV_COMMA) {
      fields.push_back(CText());
    } else {
      fields.push_back(CText());
      break;
    }
  }
  // A field cut short would be stored changed; the line is skipped instead.
  if (too_long) return -1;
  // The line is parsed before the writer waits, so parsing does not hold the table's lock.
  CDbTableWriter writer(table);
  // A line whose field count differs from the column count is refused whole, so every column keeps
  // the same number of values.
  if (fields.size() != table->columns.size()) return -1;
  for (size_t i = 0; i < fields.size(); i++)
    column_data_set(table->data[i].get(), fields[i], -1);
  return 0;
}

CDbTable* table_import_csv(const CText& name, const char* path) {
  // Only plain files: a device or a pipe could be read without end.
  if (!is_file(path)) return nullptr;
  int fd = plat_open_read(path);
  if (fd < 0) return nullptr;
  CLineReader reader(fd);
  std::string line;
  bool skipped = false;
  // The first line is always the header, even when it is blank or was too long; then it is empty
  // and the table has no columns.
  reader.next(&line, &skipped);
  trim_line_end(&line);
  CDbTable* table = table_init_from_header(name, line.c_str());
  while (reader.next(&line, &skipped)) {
    if (skipped) continue;
    trim_line_end(&line);
    if (is_blank_line(line)) continue;
    // A line refused for its length or field count is passed over, and the import goes on.
    table_insert_csv_line(table, line.c_str());
  }
  // A table is returned even when it has no columns. nullptr comes only from a path that is not a
  // plain file or that fails to open.
  return table;
}

int32_t table_insert_row(CDbTable* table, const std::vector<CText>& names,
                         const std::vector<CText>& values) {
  // Values are stored by position, in column order; the names are used only through their count.
  if (names.size() != table->columns.size() ||
      values.size() != table->columns.size())
    return -1;
  CDbTableWriter writer(table);
  for (size_t i = 0; i < values.size(); i++)
    column_data_set(table->data[i].get(), values[i], -1);
  return 0;
}

int32_t table_filter(CDbTable* table, CDbQuery* query, CDbBitmap* bitmap) {
  // Conditions come in groups of four: the connector, the left operand, the operator and the right
  // operand.
  if (query->where_tokens.size() % 4 != 0) return -1;
  const size_t rows = table_row_count(table);
  // Every row starts selected, and each group is folded in order; a first group under OR leaves
  // every row selected.
  bitmap->assign(rows, 1);
  size_t g = 0;
  while (g < query->where_tokens.size()) {
    const int32_t connector = query->where_codes[g];
    if (connector != SQL_AND && connector != SQL_OR) return -1;
    const CText& left = query->where_tokens[g + 1];
    const CText& op = query->where_tokens[g + 2];
    const CText& right = query->where_tokens[g + 3];
    const int32_t left_code = query->where_codes[g + 1];
    const int32_t right_code = query->where_codes[g + 3];
    const int lc = named_column(table, left, left_code, *query);
    const int rc = named_column(table, right, right_code, *query);
    // An ambiguous name answers -1. Groups already applied have then been removed, and the bitmap
    // is partial.
    if (lc == -2 || rc == -2) return -1;
    if ((lc < 0 && left_code == SQL_IDENTIFIER) ||
        (rc < 0 && right_code == SQL_IDENTIFIER)) {
      // A group that names a column of no table here stays in the query; each group that is
      // applied is removed, so result_join_filter finds only what is left.
      g += 4;  // left for a later table of a join
      continue;
    }
    const CDbColumnData* lv = lc >= 0 ? table->data[lc].get() : nullptr;
    const CDbColumnData* rv = rc >= 0 ? table->data[rc].get() : nullptr;
    const int32_t lnum = lv ? lv->is_number : 0;
    const int32_t rnum = rv ? rv->is_number : 0;
    // Under OR only unselected rows can change, under AND only selected ones, so the other rows
    // are not compared.
    const uint8_t want = connector == SQL_OR ? 0 : 1;
    const int code = db_operator(op);
    // The number path is taken when either side is a number column, except for LIKE and an unknown
    // operator.
    if ((lnum || rnum) && code != DB_OP_LIKE && code != DB_OP_NONE) {
      const int32_t lfixed = lv ? 0 : db_number_value(left);
      const int32_t rfixed = rv ? 0 : db_number_value(right);
      std::vector<int32_t> lspare, rspare;
      db_filter_numbers(code, connector == SQL_OR, db_numbers_of(lv, &lspare),
                        db_numbers_of(rv, &rspare), lfixed, rfixed,
                        bitmap->data(), rows);
      query_remove_group(query, g);
      continue;
    }
    for (size_t r = 0; r < rows; r++) {
      uint8_t& bit = (*bitmap)[r];
      if (bit != want) continue;
      const CDbValue a = lv ? lv->values[r] : CDbValue(left);
      const CDbValue b = rv ? rv->values[r] : CDbValue(right);
      const int32_t result = db_compare(lnum, rnum, a, op, b);
      if (connector == SQL_OR && result) bit = 1;
      if (connector == SQL_AND && !result) bit = 0;
    }
    query_remove_group(query, g);
  }
  return 0;
}

int32_t table_update(CDbTable* table, const std::vector<CText>& names,
                     const std::vector<CText>& values, CDbQuery* query) {
  CDbTableWriter writer(table);
  // Each column is paired with the first SET name that matches it.
  std::vector<std::pair<size_t, size_t>> taken;  // column, SET pair
  for (size_t c = 0; c < table->columns.size(); c++) {
    for (size_t k = 0; k < names.size(); k++) {
      if (column_matches(*table->columns[c], names[k], query->column_aliases,
                         query->table_aliases)) {
        taken.emplace_back(c, k);
        break;
      }
    }
  }
  // taken counts matching columns, not names. Each SET name must account for exactly one column's
  // match, or nothing is written.
  if (taken.size() != names.size()) return -1;
  CDbBitmap bitmap;
  if (table_filter(table, query, &bitmap) != 0) return -1;
  // A condition left over names a column this table lacks, so the update is refused before any
  // value is written.
  if (!query->where_tokens.empty()) return -1;
  for (size_t r = 0; r < bitmap.size(); r++) {
    if (!bitmap[r]) continue;
    for (const auto& t : taken)
      column_data_set(table->data[t.first].get(), values[t.second],
                      static_cast<int32_t>(r));
  }
  return 0;
}

int32_t table_delete(CDbTable* table, CDbQuery* query) {
  CDbTableWriter writer(table);
  CDbBitmap bitmap;
  if (table_filter(table, query, &bitmap) != 0) return -1;
  // As in table_update, a leftover condition refuses the statement before any row is removed.
  if (!query->where_tokens.empty()) return -1;
  // A list is changed only by a row removed: a DELETE that selects none
  // leaves the database unwritten.
  if (std::find(bitmap.begin(), bitmap.end(), 1) == bitmap.end()) return 0;
  for (auto& list : table->data) {
    // Every list removes the same selected rows, so the columns keep equal lengths.
    list->values.remove(bitmap);
    list->changed = 1;
  }
  return 0;
}
