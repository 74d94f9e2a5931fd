// Columns and value lists: number texts in their stored form and the
// column-reference tests that filters, projection and ordering share.
#include "db/column.h"

#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

namespace {

CText bytes_of(const char* p, int n) {
  CText t;
  t.append_bytes(p, n);
  return t;
}

// Splits at the first "."; false when there is none.
bool split_dot(const CText& ref, CText* left, CText* right) {
  const void* dot = memchr(ref.buf, '.', ref.len);
  if (!dot) return false;
  int at = static_cast<int>(static_cast<const char*>(dot) - ref.buf);
  *left = bytes_of(ref.buf, at);
  *right = bytes_of(ref.buf + at + 1, ref.len - at - 1);
  return true;
}

}  // namespace

bool same_text(const CText& a, const CText& b) {
  return a.len == b.len && memcmp(a.buf, b.buf, a.len) == 0;
}

void column_init(CDbColumn* column, const CText& table, const CText& reference,
                 int32_t is_number) {
  CText left, right;
  if (split_dot(reference, &left, &right)) {
    column->table_name = left;
    column->column_name = right;
  } else {
    column->table_name = table;
    column->column_name = reference;
  }
  column->is_number = is_number;
}

void column_data_init(CDbColumnData* list, int32_t is_number) {
  list->values.clear();
  list->is_number = is_number;
  list->changed = 0;
}

CText number_text(const char* value) {
  char buf[16];
  snprintf(buf, sizeof buf, "%+010d", plat_atoi(value));
  return CText(buf);
}

void column_data_set(CDbColumnData* list, const CText& value, int32_t index) {
  CText stored = list->is_number ? number_text(value.c_str()) : value;
  if (index < 0)
    list->values.push_back(stored);
  else
    list->values[index] = stored;
  list->changed = 1;
}

CText column_data_get(const CDbColumnData* list, int32_t index) {
  const CText& v = list->values[index];
  if (!list->is_number) return v;
  char buf[16];
  snprintf(buf, sizeof buf, "%d", plat_atoi(v.c_str()));
  return CText(buf);
}

int32_t column_matches(const CDbColumn& column, const CText& reference,
                       const CDbAliasMap& column_aliases,
                       const CDbAliasMap& table_aliases) {
  const CText* ref = &reference;
  auto alias = column_aliases.find(reference);
  if (alias != column_aliases.end()) ref = &alias->second;
  CText table, name;
  if (split_dot(*ref, &table, &name)) {
    auto t = table_aliases.find(table);
    if (t != table_aliases.end()) table = t->second;
    return same_text(table, column.table_name) &&
           same_text(name, column.column_name);
  }
  return same_text(*ref, column.column_name);
}

int32_t column_display_name(const CDbColumn& column,
                            const CDbAliasMap& column_aliases,
                            const CDbAliasMap& table_aliases, CText* out) {
  for (const auto& entry : column_aliases) {
    if (column_matches(column, entry.second, column_aliases, table_aliases)) {
      *out = entry.first;
      return 1;
    }
  }
  return 0;
}
