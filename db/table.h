// Tables: creation from a CSV header or from definitions, the CSV import,
// the row operations behind INSERT, UPDATE and DELETE, the WHERE filter of
// one table, and the reader/writer protocol. Files are db_file.h's.
#ifndef DB_TABLE_H
#define DB_TABLE_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/column.h"
#include "db/query.h"
#include "text/text.h"

struct CDbTable {
  int32_t busy = 0;  // readers inside; read and changed under lock only
  std::mutex lock;   // guards busy and every change of the table
  CText name;
  std::vector<std::unique_ptr<CDbColumn>> columns;
  std::vector<std::unique_ptr<CDbColumnData>> data;  // same order as columns
};

// One byte per row (or per pair of a join): 1 selected, 0 not.
typedef std::vector<uint8_t> CDbBitmap;

// Readers register under the lock and read without it.
void table_reader_enter(CDbTable* table);
void table_reader_leave(CDbTable* table);

// A writer's hold of a table: takes the lock once no reader is inside
// (polling every 10 ms) and releases it on every path.
class CDbTableWriter {
 public:
  explicit CDbTableWriter(CDbTable* table);
  ~CDbTableWriter();
  CDbTableWriter(const CDbTableWriter&) = delete;
  CDbTableWriter& operator=(const CDbTableWriter&) = delete;

 private:
  CDbTable* table_;
};

// Rows: the number of values of the first list, 0 without columns.
size_t table_row_count(const CDbTable* table);

CDbTable* table_init_from_header(const CText& name, const char* header);
CDbTable* table_init(const CText& name, const std::vector<CDbColumn>& columns);
void table_destroy(CDbTable* table);

// Field tokens of CSV lines, read from *line onwards (advancing it): 98 a
// field, 29 a comma, -1 the end. At most max_len bytes are kept in *token;
// *too_long is set when a field had more.
enum { CSV_END = -1, CSV_COMMA = 29, CSV_FIELD = 98 };
int32_t csv_token(const char** line, CText* token, int max_len,
                  bool* too_long);
// 0 when the line became a row, -1 when its fields do not fit the columns
// (or a field is longer than a stored value may be).
int32_t table_insert_csv_line(CDbTable* table, const char* line);
// A new table from the CSV file: its first line is the header, every other
// line that is not blank goes to table_insert_csv_line. nullptr when the
// file cannot be opened.
CDbTable* table_import_csv(const CText& name, const char* path);

int32_t table_insert_row(CDbTable* table, const std::vector<CText>& names,
                         const std::vector<CText>& values);
// The WHERE bitmap of the table; applied conditions leave the query. 0, or
// -1 at a bad connector or an operand that names two columns. The caller
// holds the table as reader or writer.
int32_t table_filter(CDbTable* table, CDbQuery* query, CDbBitmap* bitmap);
// The numbers of a list for a number condition: those kept beside a
// number list's values; a string list's, read into *spare. nullptr for no
// list.
const int32_t* db_numbers_of(const CDbColumnData* list,
                             std::vector<int32_t>* spare);
// A number condition (op one of DB_OP_EQ to DB_OP_GE) on rows bytes of a
// bitmap of 0s and 1s: AND clears the bytes where it fails, OR sets those
// where it holds. Each side is an array of a number per row, or (nullptr)
// the fixed number.
void db_filter_numbers(int op, bool is_or, const int32_t* a, const int32_t* b,
                       int32_t afixed, int32_t bfixed, uint8_t* bits,
                       size_t rows);
int32_t table_update(CDbTable* table, const std::vector<CText>& names,
                     const std::vector<CText>& values, CDbQuery* query);
int32_t table_delete(CDbTable* table, CDbQuery* query);

#endif
