// Query evaluation: tables taken one by one as cross products, the join
// filter, ORDER BY with the exchange sort, projection, LIMIT and JSON.
#include "db/result.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "db/compare.h"
#include "db/db_file.h"
#include "platform/platform.h"

namespace {

// Result texts stay well inside the 32-bit sizes of CText.
const int64_t MAX_RESULT_BYTES = 0x7FFF0000;
const int64_t MAX_COMPOSITE = int64_t(1) << 62;

// Products of the row counts of the tables after each one.
std::vector<int64_t> strides(const CDbResultSet& set) {
  std::vector<int64_t> s(set.tables.size(), 1);
  for (size_t i = set.tables.size(); i-- > 1;)
    s[i - 1] = s[i] * set.row_counts[i];
  return s;
}

// The divisions are left out where they change nothing: the last table's
// stride is 1, and the first table's quotient is below its row count. A
// single table's rows are their own composites.
int64_t row_of(int64_t x, size_t table, const std::vector<int64_t>& stride,
               const CDbResultSet& set) {
  const int64_t q = table + 1 == stride.size() ? x : x / stride[table];
  return table == 0 ? q : q % set.row_counts[table];
}

// Where an operand of a join condition reads its values.
struct operand_source {
  int table = -1;  // index into set.tables, or the new table's index
  int column = -1;
};

// Resolves an identifier over the earlier tables' result columns, then the
// new table's columns: 0 found or not found (table stays -1), -1 for a
// second match.
int resolve(const CDbResultSet& set, const CDbTable* table, size_t new_index,
            const CText& operand, int32_t code, operand_source* out) {
  *out = operand_source();
  if (code != SQL_IDENTIFIER) return 0;
  const CDbQuery& q = set.query;
  for (const CDbResultColumn& rc : set.columns) {
    const CDbColumn& c = *set.tables[rc.table]->columns[rc.column];
    if (column_matches(c, operand, q.column_aliases, q.table_aliases)) {
      if (out->table >= 0) return -1;
      out->table = rc.table;
      out->column = rc.column;
    }
  }
  for (size_t i = 0; i < table->columns.size(); i++) {
    if (column_matches(*table->columns[i], operand, q.column_aliases,
                       q.table_aliases)) {
      if (out->table >= 0) return -1;
      out->table = static_cast<int>(new_index);
      out->column = static_cast<int>(i);
    }
  }
  return 0;
}

// "%d" of v into out (room for 12 bytes), without the formatter's
// parsing: the result texts write one per number field. Answers the length.
int decimal_text(int32_t v, char* out) {
  char digits[12];
  int n = 0;
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  int len = 0;
  if (v < 0) out[len++] = '-';
  while (n) out[len++] = digits[--n];
  return len;
}

// Counts at the positions 0 to n - 1 (a Fenwick tree).
class CCounts {
 public:
  explicit CCounts(size_t n) : tree_(n + 1, 0) {}
  // A count of 1 at each of the positions 0 to n - 1, built in O(n): each
  // node holds as many positions as its lowest bit says.
  void assign_ones(size_t n) {
    tree_.resize(n + 1);
    for (size_t i = 0; i <= n; i++) tree_[i] = static_cast<int64_t>(i & (~i + 1));
  }
  void add(size_t i, int64_t d) {
    for (i++; i < tree_.size(); i += i & (~i + 1)) tree_[i] += d;
  }
  // The sum at the positions below i.
  int64_t below(size_t i) const {
    int64_t sum = 0;
    for (; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  // The lowest position whose count, with those below it, passes k (the
  // k-th position holding 1, from 0, where every count is 0 or 1).
  size_t find(int64_t k) const {
    size_t at = 0, step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (at + step < tree_.size() && tree_[at + step] <= k) {
        at += step;
        k -= tree_[at];
      }
    }
    return at;
  }

 private:
  std::vector<int64_t> tree_;
};

// The order in which the exchange sort leaves the keys: for each position
// i from the first to the last but one, and each later position j, entries
// i and j swap when key j is below key i. It sorts the keys; what matters
// is where equal keys end up, and that is found here without the n * n
// comparisons:
// - The elements of keys up to v move among themselves as they would in
//   an exchange sort of those elements alone (larger ones only fill the
//   places the smaller ones leave), so the order of the elements of key v
//   is that of the largest key in the exchange sort of the keys up to v.
// - In such a sort an element of the largest key moves only from the
//   front, and then just past the run of equal keys after it. Read from
//   the first of them on, the elements of key v form a queue: each is put
//   at its back, and each smaller key read after that first one sends the
//   front to the back.
// So for each key in ascending order, the rotations between its elements
// are counted (the smaller keys at the positions between them), the queue
// is built as insertions into a circular list, and it is read from its
// front. O(n log n) in all.
std::vector<size_t> exchange_sort_order(const std::vector<uint64_t>& key) {
  const size_t n = key.size();
  std::vector<size_t> by_key(n);
  // Positions in ascending order of their keys, equal keys in position
  // order: keys and positions of 32 bits go in one word each, sorted as
  // numbers.
  bool narrow = n <= UINT32_MAX;
  for (size_t i = 0; i < n && narrow; i++) narrow = key[i] <= UINT32_MAX;
  if (narrow) {
    std::vector<uint64_t> packed(n);
    for (size_t i = 0; i < n; i++) packed[i] = key[i] << 32 | i;
    std::sort(packed.begin(), packed.end());
    for (size_t i = 0; i < n; i++) by_key[i] = static_cast<size_t>(packed[i] & UINT32_MAX);
  } else {
    for (size_t i = 0; i < n; i++) by_key[i] = i;
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&key](size_t a, size_t b) { return key[a] < key[b]; });
  }
  CCounts smaller(n);  // positions of the keys below the current one
  std::vector<size_t> order;
  order.reserve(n);
  std::vector<size_t> at;
  std::vector<size_t> list;
  CCounts free_places(0);
  for (size_t g = 0; g < n;) {
    size_t end = g + 1;
    while (end < n && key[by_key[end]] == key[by_key[g]]) end++;
    const size_t c = end - g;
    if (c == 1) {  // a queue of one
      order.push_back(by_key[g]);
      smaller.add(by_key[g], 1);
      g = end;
      continue;
    }
    // The queue as a circular list with a front: the back is just before
    // the front, and a rotation moves the front on by one.
    at.assign(c, 0);
    size_t front = 0;
    int64_t before = smaller.below(by_key[g]);
    for (size_t j = 1; j < c; j++) {
      const int64_t now = smaller.below(by_key[g + j]);
      front = static_cast<size_t>((front + static_cast<uint64_t>(now - before)) % j);
      before = now;
      at[j] = front;  // inserted here, the old front one place on
      front = (front + 1) % (j + 1);
    }
    const int64_t after = smaller.below(n) - before;
    front = static_cast<size_t>((front + static_cast<uint64_t>(after)) % c);
    // Where each insertion ends up: the last one at its own index, each
    // earlier one at that index among the places the later ones left.
    list.assign(c, 0);
    free_places.assign_ones(c);
    for (size_t j = c; j-- > 0;) {
      const size_t place = free_places.find(static_cast<int64_t>(at[j]));
      list[place] = by_key[g + j];
      free_places.add(place, -1);
    }
    for (size_t t = 0; t < c; t++) order.push_back(list[(front + t) % c]);
    for (size_t j = g; j < end; j++) smaller.add(by_key[j], 1);
    g = end;
  }
  return order;
}

// f(i) for each byte i of the size at bits that is not 0, in order. Eight bytes
// at a time: a condition that selects few rows leaves most words 0.
template <typename F>
void for_each_selected(const uint8_t* bits, size_t size, F f) {
  size_t r = 0;
  for (; r + 8 <= size; r += 8) {
    uint64_t w;
    memcpy(&w, bits + r, 8);
    if (w == 0) continue;
    for (size_t j = r; j < r + 8; j++)
      if (bits[j]) f(j);
  }
  for (; r < size; r++)
    if (bits[r]) f(r);
}

// The bytes of the size at bits that are not 0, where each is 0 or 1: a
// word's eight bytes summed by one multiplication.
size_t count_selected(const uint8_t* bits, size_t size) {
  size_t count = 0, r = 0;
  for (; r + 8 <= size; r += 8) {
    uint64_t w;
    memcpy(&w, bits + r, 8);
    count += static_cast<size_t>((w * 0x0101010101010101ULL) >> 56);
  }
  for (; r < size; r++) count += bits[r] != 0;
  return count < size ? count : size;
}

bool append_checked(CText* out, const char* p, int64_t n) {
  if (out->len + n > MAX_RESULT_BYTES) return false;
  // Doubling: a text grown by the bytes alone is copied whole each time.
  if (out->reserve_more(n) != 0) return false;
  out->append_bytes(p, static_cast<int>(n));
  return true;
}

}  // namespace

int32_t result_add_first_table(CDbResultSet* set, CDbTable* table) {
  set->tables.clear();
  set->columns.clear();
  set->rows.clear();
  set->row_counts.clear();
  table_reader_enter(table);
  set->tables.push_back(table);
  for (size_t i = 0; i < table->columns.size(); i++)
    set->columns.push_back({static_cast<int32_t>(i), 0});
  const size_t n = table_row_count(table);
  set->row_counts.push_back(static_cast<int64_t>(n));
  CDbBitmap bitmap;
  table_filter(table, &set->query, &bitmap);
  set->rows.reserve(count_selected(bitmap.data(), bitmap.size()));
  for_each_selected(bitmap.data(), bitmap.size(), [set](size_t r) {
    set->rows.push_back(static_cast<int64_t>(r));
  });
  return 0;
}

int32_t result_add_table(CDbResultSet* set, CDbTable* table) {
  table_reader_enter(table);
  const int64_t n = static_cast<int64_t>(table_row_count(table));
  int64_t product = 1;
  for (int64_t c : set->row_counts) product *= c;
  const int64_t pairs = static_cast<int64_t>(set->rows.size()) * n;
  if (pairs > DB_MAX_PAIRS || (n > 0 && product > MAX_COMPOSITE / n)) {
    table_reader_leave(table);
    return -1;
  }
  CDbBitmap bitmap;
  result_join_filter(set, table, &bitmap);
  std::vector<int64_t> rows;
  for (size_t i = 0; i < set->rows.size(); i++) {
    const int64_t x = set->rows[i];
    for_each_selected(bitmap.data() + i * n, static_cast<size_t>(n),
                      [&](size_t j) { rows.push_back(x * n + static_cast<int64_t>(j)); });
  }
  set->rows.swap(rows);
  const int32_t index = static_cast<int32_t>(set->tables.size());
  set->tables.push_back(table);
  set->row_counts.push_back(n);
  for (size_t i = 0; i < table->columns.size(); i++)
    set->columns.push_back({static_cast<int32_t>(i), index});
  return 0;
}

int32_t result_join_filter(CDbResultSet* set, CDbTable* table,
                           CDbBitmap* bitmap) {
  const size_t old_rows = set->rows.size();
  const size_t n = table_row_count(table);
  CDbQuery& q = set->query;
  if (q.where_tokens.size() % 4 != 0) {
    bitmap->assign(old_rows * n, 0);
    return -1;
  }
  CDbBitmap own;
  table_filter(table, &q, &own);
  own.resize(n, 1);
  bitmap->resize(old_rows * n);
  if (n > 0)
    for (size_t x = 0; x < old_rows; x++)
      memcpy(bitmap->data() + x * n, own.data(), n);

  const size_t new_index = set->tables.size();
  const std::vector<int64_t> stride = strides(*set);
  size_t g = 0;
  while (g < q.where_tokens.size()) {
    const int32_t connector = q.where_codes[g];
    if (connector != SQL_AND && connector != SQL_OR) return -1;
    operand_source ls, rs;
    if (resolve(*set, table, new_index, q.where_tokens[g + 1],
                q.where_codes[g + 1], &ls) != 0 ||
        resolve(*set, table, new_index, q.where_tokens[g + 3],
                q.where_codes[g + 3], &rs) != 0)
      return -1;
    if ((ls.table < 0 && q.where_codes[g + 1] == SQL_IDENTIFIER) ||
        (rs.table < 0 && q.where_codes[g + 3] == SQL_IDENTIFIER)) {
      g += 4;
      continue;
    }
    auto list_of = [&](const operand_source& s) -> const CDbColumnData* {
      if (s.table < 0) return nullptr;
      const CDbTable* t =
          static_cast<size_t>(s.table) == new_index ? table : set->tables[s.table];
      return t->data[s.column].get();
    };
    const CDbColumnData* lv = list_of(ls);
    const CDbColumnData* rv = list_of(rs);
    const int32_t lnum = lv ? lv->is_number : 0;
    const int32_t rnum = rv ? rv->is_number : 0;
    const CText& op = q.where_tokens[g + 2];
    const uint8_t want = connector == SQL_OR ? 0 : 1;
    const int code = db_operator(op);
    if ((lnum || rnum) && code != DB_OP_LIKE && code != DB_OP_NONE) {
      // Numbers: per earlier row, the earlier tables' values and literals
      // are read once, the new table's come from its number array.
      const bool lnew = lv && static_cast<size_t>(ls.table) == new_index;
      const bool rnew = rv && static_cast<size_t>(rs.table) == new_index;
      std::vector<int32_t> lspare, rspare;
      const int32_t* ln = lnew ? db_numbers_of(lv, &lspare) : nullptr;
      const int32_t* rn = rnew ? db_numbers_of(rv, &rspare) : nullptr;
      const int32_t lliteral = lv ? 0 : db_number_value(q.where_tokens[g + 1]);
      const int32_t rliteral = rv ? 0 : db_number_value(q.where_tokens[g + 3]);
      for (size_t x = 0; x < old_rows; x++) {
        const int64_t composite = set->rows[x];
        const int32_t lfixed =
            !lv || lnew ? lliteral
                        : lv->values.number(static_cast<size_t>(
                              row_of(composite, ls.table, stride, *set)));
        const int32_t rfixed =
            !rv || rnew ? rliteral
                        : rv->values.number(static_cast<size_t>(
                              row_of(composite, rs.table, stride, *set)));
        db_filter_numbers(code, connector == SQL_OR, ln, rn, lfixed, rfixed,
                          bitmap->data() + x * n, n);
      }
      query_remove_group(&q, g);
      continue;
    }
    for (size_t x = 0; x < old_rows; x++) {
      const int64_t composite = set->rows[x];
      // Rows of earlier tables are fixed for the whole inner loop.
      const bool lnew = lv && static_cast<size_t>(ls.table) == new_index;
      const bool rnew = rv && static_cast<size_t>(rs.table) == new_index;
      const CDbValue lfixed =
          !lv ? CDbValue(q.where_tokens[g + 1])
              : lnew ? CDbValue("", 0)
                     : lv->values[row_of(composite, ls.table, stride, *set)];
      const CDbValue rfixed =
          !rv ? CDbValue(q.where_tokens[g + 3])
              : rnew ? CDbValue("", 0)
                     : rv->values[row_of(composite, rs.table, stride, *set)];
      uint8_t* bits = bitmap->data() + x * n;
      for (size_t j = 0; j < n; j++) {
        if (bits[j] != want) continue;
        const CDbValue a = lnew ? lv->values[j] : lfixed;
        const CDbValue b = rnew ? rv->values[j] : rfixed;
        const int32_t holds = db_compare(lnum, rnum, a, op, b);
        if (connector == SQL_OR && holds) bits[j] = 1;
        if (connector == SQL_AND && !holds) bits[j] = 0;
      }
    }
    query_remove_group(&q, g);
  }
  return 0;
}

void sort_rows(const CDbColumnData* list, std::vector<int64_t>* keys,
               std::vector<int64_t>* positions, int32_t descending) {
  const size_t n = keys->size();
  if (n < 2) return;
  std::vector<int64_t>& k = *keys;
  std::vector<int64_t>& p = *positions;
  // Each value becomes an unsigned key that orders as the value does
  // (numbers themselves, texts their rank among the texts), reversed for
  // descending order, so that one ascending exchange sort serves every case.
  std::vector<uint64_t> key(n);
  if (list->is_number) {
    // The kept numbers, read now for most of the list: the later sorts of
    // the list find them.
    const int32_t* kept =
        n * 4 >= list->values.size() ? list->values.numbers() : nullptr;
    for (size_t i = 0; i < n; i++) {
      const int64_t v = kept ? kept[k[i]] : list->values.number(k[i]);
      key[i] = static_cast<uint64_t>(descending ? INT32_MAX - v : v - INT32_MIN);
    }
  } else {
    std::vector<int64_t> distinct(k);
    auto less = [list](int64_t a, int64_t b) {
      return db_text_order(list->values[a], list->values[b]) < 0;
    };
    std::sort(distinct.begin(), distinct.end(), less);
    for (size_t i = 0; i < n; i++) {
      const uint64_t rank =
          std::lower_bound(distinct.begin(), distinct.end(), k[i], less) -
          distinct.begin();
      key[i] = descending ? n - 1 - rank : rank;
    }
  }
  const std::vector<size_t> from = exchange_sort_order(key);
  const std::vector<int64_t> old_k = k, old_p = p;
  for (size_t i = 0; i < n; i++) {
    k[i] = old_k[from[i]];
    p[i] = old_p[from[i]];
  }
}

void result_order(CDbResultSet* set, const CText& reference,
                  int32_t descending) {
  const CDbQuery& q = set->query;
  const CDbResultColumn* sort = nullptr;
  for (const CDbResultColumn& rc : set->columns) {
    if (column_matches(*set->tables[rc.table]->columns[rc.column], reference,
                       q.column_aliases, q.table_aliases)) {
      sort = &rc;
      break;
    }
  }
  if (!sort) return;
  const std::vector<int64_t> stride = strides(*set);
  const size_t n = set->rows.size();
  std::vector<int64_t> keys(n), positions(n);
  for (size_t i = 0; i < n; i++) {
    keys[i] = row_of(set->rows[i], sort->table, stride, *set);
    positions[i] = static_cast<int64_t>(i);
  }
  sort_rows(set->tables[sort->table]->data[sort->column].get(), &keys,
            &positions, descending);
  std::vector<int64_t> sorted(n);
  for (size_t i = 0; i < n; i++) sorted[i] = set->rows[positions[i]];
  set->rows.swap(sorted);
}

void result_project(CDbResultSet* set, const std::vector<CText>& items) {
  const CDbQuery& q = set->query;
  std::vector<CDbResultColumn> kept;
  for (const CText& item : items) {
    for (size_t i = set->columns.size(); i-- > 0;) {
      const CDbResultColumn& rc = set->columns[i];
      if (column_matches(*set->tables[rc.table]->columns[rc.column], item,
                         q.column_aliases, q.table_aliases)) {
        kept.push_back(rc);
        break;
      }
    }
  }
  set->columns.swap(kept);
}

void result_limit(CDbResultSet* set, const std::vector<int32_t>& limits) {
  if (limits.empty()) return;
  std::vector<int64_t>& rows = set->rows;
  if (limits.size() == 1) {
    if (rows.size() > static_cast<uint32_t>(limits[0]))
      rows.resize(static_cast<uint32_t>(limits[0]));
    return;
  }
  const size_t offset = limits[0] > 0 ? static_cast<size_t>(limits[0]) : 0;
  if (offset >= rows.size()) {
    rows.clear();
    return;
  }
  rows.erase(rows.begin(), rows.begin() + offset);
  if (rows.size() > static_cast<uint32_t>(limits[1]))
    rows.resize(static_cast<uint32_t>(limits[1]));
}

int32_t result_to_json(CDbResultSet* set, CText* out) {
  out->clear();
  const CDbQuery& q = set->query;
  if (set->count_mode) {
    CText name("count");
    for (const auto& entry : q.column_aliases) {
      if (same_text(entry.second, CText("count(*)"))) {
        name = entry.first;
        break;
      }
    }
    *out = "{\"";
    append_json_escaped(out, name.buf, name.len);
    append_format(out, "\":%lld}", static_cast<long long>(set->rows.size()));
    return 0;
  }
  if (set->rows.empty()) return 0;
  // Field names and number flags once, before the rows.
  std::vector<CText> fields;
  std::vector<const CDbColumnData*> lists;
  for (const CDbResultColumn& rc : set->columns) {
    const CDbColumn& c = *set->tables[rc.table]->columns[rc.column];
    CText name;
    if (!column_display_name(c, q.column_aliases, q.table_aliases, &name)) {
      name = set->tables.size() == 1 ? c.column_name
                                     : c.table_name + "." + c.column_name;
    }
    CText field("\"");
    append_json_escaped(&field, name.buf, name.len);
    field += "\":";
    fields.push_back(field);
    lists.push_back(set->tables[rc.table]->data[rc.column].get());
  }
  const int64_t estimate = static_cast<int64_t>(set->columns.size()) *
                               static_cast<int64_t>(set->rows.size()) * 8 + 1;
  if (estimate < MAX_RESULT_BYTES) out->reserve(static_cast<int>(estimate));
  const std::vector<int64_t> stride = strides(*set);
  CText value;
  char number[16];
  if (!append_checked(out, "[", 1)) return -1;
  for (size_t r = 0; r < set->rows.size(); r++) {
    if (!append_checked(out, r ? ",{" : "{", r ? 2 : 1)) return -1;
    for (size_t i = 0; i < fields.size(); i++) {
      if (i && !append_checked(out, ",", 1)) return -1;
      if (!append_checked(out, fields[i].buf, fields[i].len)) return -1;
      const size_t row = static_cast<size_t>(
          row_of(set->rows[r], set->columns[i].table, stride, *set));
      const CDbValue v = lists[i]->values[row];
      if (lists[i]->is_number) {
        int n = decimal_text(lists[i]->values.number(row), number);
        if (!append_checked(out, number, n)) return -1;
      } else {
        value = "\"";
        append_json_escaped(&value, v.buf, v.len);
        value.append_char('"');
        if (!append_checked(out, value.buf, value.len)) return -1;
      }
    }
    if (!append_checked(out, "}", 1)) return -1;
  }
  if (!append_checked(out, "]", 1)) return -1;
  return 0;
}

void result_destroy(CDbResultSet* set) {
  for (CDbTable* t : set->tables) table_reader_leave(t);
  set->tables.clear();
  set->rows.clear();
  set->columns.clear();
  set->row_counts.clear();
  query_destroy(&set->query);
}
