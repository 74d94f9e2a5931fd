// Columns and their value lists: the definitions of a table's columns, the
// texts of one column for all rows, and the tests that decide whether a
// column reference of a statement names a column. Files are file_buffer.h's.
#ifndef DB_COLUMN_H
#define DB_COLUMN_H

#include <stdint.h>

#include <map>
#include <vector>

#include "text/text.h"

// Alias text to the text it stands for, in byte order of the aliases.
typedef std::map<CText, CText> CDbAliasMap;

// Names longer than this never reach a table; the file format relies on it.
const int DB_MAX_NAME = 255;
// Stored values are at most this long.
const int DB_MAX_VALUE = 1023;

struct CDbColumn {
  CText table_name;
  CText column_name;
  int32_t is_number = 0;  // 1 number column, 0 string column
};

struct CDbColumnData {
  std::vector<CText> values;  // one per row, in row order
  int32_t is_number = 0;      // the same as the column definition's
  int32_t changed = 0;        // 1 once changed since last written
};

// A reference of the form t.c names table t and column c (split at the
// first "."); any other reference takes the table given.
void column_init(CDbColumn* column, const CText& table, const CText& reference,
                 int32_t is_number);
void column_data_init(CDbColumnData* list, int32_t is_number);
// The text a number list stores: "%+010d" of the 32-bit atoi of value.
CText number_text(const char* value);
// Appends value (index < 0) or replaces row index; marks the list changed.
void column_data_set(CDbColumnData* list, const CText& value, int32_t index);
// Row index as a value again: "%d" of a number, the text of a string.
CText column_data_get(const CDbColumnData* list, int32_t index);
// 1 when the reference names the column (aliases applied once), else 0.
int32_t column_matches(const CDbColumn& column, const CText& reference,
                       const CDbAliasMap& column_aliases,
                       const CDbAliasMap& table_aliases);
// 1 and the alias in *out when a column alias stands for the column; else 0
// and *out unchanged.
int32_t column_display_name(const CDbColumn& column,
                            const CDbAliasMap& column_aliases,
                            const CDbAliasMap& table_aliases, CText* out);

// The texts equal in length and bytes (NULs included).
bool same_text(const CText& a, const CText& b);

#endif
