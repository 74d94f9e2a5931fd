// Query evaluation of a SELECT: the working set of row combinations, the
// join filter, the sort, the projection, LIMIT and the JSON result text.
// Value comparison is compare.h's, the one-table filter table.h's.
#ifndef DB_RESULT_H
#define DB_RESULT_H

#include <stdint.h>

#include <vector>

#include "db/query.h"
#include "db/table.h"
#include "text/text.h"

// A join step may test at most this many pairs of rows; a larger working
// set is refused rather than built.
const int64_t DB_MAX_PAIRS = int64_t(1) << 26;

struct CDbResultColumn {
  int32_t column;  // index in its table's columns
  int32_t table;   // index into tables
};

struct CDbResultSet {
  std::vector<CDbTable*> tables;  // each registered as a reader
  std::vector<int64_t> row_counts;
  std::vector<CDbResultColumn> columns;
  // Composite row numbers: rows r0..rk of tables 0..k give
  // ((r0 * n1 + r1) * n2 + r2) ... * nk + rk.
  std::vector<int64_t> rows;
  int32_t count_mode = 0;
  CDbQuery query;  // consumed as conditions are applied
};

// Takes the first FROM table with its own conditions. Always 0.
int32_t result_add_first_table(CDbResultSet* set, CDbTable* table);
// Takes a further table as a cross product filtered by the conditions that
// can now be applied. 0, or -1 when the working set would be too large
// (nothing is added then; the table is not registered).
int32_t result_add_table(CDbResultSet* set, CDbTable* table);
// The pair bitmap of a further table. 0, or -1 when it stopped early (the
// remaining conditions stay in the query).
int32_t result_join_filter(CDbResultSet* set, CDbTable* table,
                           CDbBitmap* bitmap);
// Sorts rows on the first result column the reference names.
void result_order(CDbResultSet* set, const CText& reference,
                  int32_t descending);
// The exchange sort: keys (rows of the list) and positions swap together.
// Number values compare as 32-bit integers, texts by unsigned bytes.
void sort_rows(const CDbColumnData* list, std::vector<int64_t>* keys,
               std::vector<int64_t>* positions, int32_t descending);
// Keeps the selected columns in select-list order.
void result_project(CDbResultSet* set, const std::vector<CText>& items);
// LIMIT n, or LIMIT offset, count (offset counted from 0).
void result_limit(CDbResultSet* set, const std::vector<int32_t>& limits);
// The JSON text of the rows (the empty text for none), or the count
// object in count mode. 0, or -1 when the text would be too long.
int32_t result_to_json(CDbResultSet* set, CText* out);
// Releases the reader registrations.
void result_destroy(CDbResultSet* set);

#endif
