// Columns and their value lists: the definitions of a table's columns, the
// texts of one column for all rows, and the tests that decide whether a
// column reference of a statement names a column. Files are file_buffer.h's.
#ifndef DB_COLUMN_H
#define DB_COLUMN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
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

// One stored value: its bytes with a NUL after them. Valid until its list
// changes.
struct CDbValue {
  const char* buf;
  int32_t len;
  CDbValue(const char* b, int32_t n) : buf(b), len(n) {}
  CDbValue(const CText& t) : buf(t.buf), len(t.len) {}  // NOLINT: a view
  const char* c_str() const { return buf; }
};

// The 32-bit atoi of a value; the stored "%+010d" form is read directly.
int32_t db_number_value_general(CDbValue value);
// A sign and nine digits, the stored form below 10^9: true and the value.
// The eight digits after the sign are tested and combined in one 64-bit
// word (pairs, then fours, then the eight).
inline bool db_stored_number(const char* p, int32_t* out) {
  if (p[0] != '+' && p[0] != '-') return false;
  uint64_t v;
  memcpy(&v, p + 1, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);  // p[1] in the low byte
#endif
  const uint64_t high = 0xF0F0F0F0F0F0F0F0ULL;
  const unsigned last = static_cast<unsigned char>(p[9]) - '0';
  if ((((v & high) | (((v + 0x0606060606060606ULL) & high) >> 4)) !=
       0x3333333333333333ULL) ||
      last > 9)
    return false;
  v -= 0x3030303030303030ULL;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(v) * 10 + last);
  *out = p[0] == '-' ? -n : n;
  return true;
}
inline int32_t db_number_value(CDbValue value) {
  int32_t n;
  if (value.len == 10 && db_stored_number(value.buf, &n)) return n;
  return db_number_value_general(value);
}

// The values of one column in row order. Their bytes lie one after another
// in one block, so a list of many rows is built and freed in a few
// allocations rather than one per value, and is read in address order.
class CDbValues {
 public:
  CDbValues() = default;
  ~CDbValues();
  CDbValues(const CDbValues&) = delete;
  CDbValues& operator=(const CDbValues&) = delete;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  CDbValue operator[](size_t i) const {
    return CDbValue(bytes_ + start_[i], len_[i]);
  }
  // A number list keeps each value's db_number_value beside it, read for
  // all values at the first call of numbers() (a load reads none: most
  // statements read the numbers of few columns) and kept from then on as
  // values are stored. Set on an empty list.
  void keep_numbers(bool on);
  // The numbers of all values, nullptr unless numbers are kept. Readers of
  // the table may call it at once.
  const int32_t* numbers() const {
    if (num_ready_.load(std::memory_order_acquire)) return num_;
    return keep_num_ ? read_numbers() : nullptr;
  }
  int32_t number(size_t i) const {
    return num_ready_.load(std::memory_order_acquire)
               ? num_[i]
               : db_number_value((*this)[i]);
  }
  // Room for n values of about bytes_each bytes.
  void reserve(size_t n, size_t bytes_each);
  void clear();
  // Appends the n bytes at p, which must not lie in this list.
  void push_back(const char* p, int32_t n) {
    if (cap_ - size_ < static_cast<size_t>(n) + 1) grow_bytes(n);
    if (count_ == index_cap_) grow_index(1);
    memcpy(bytes_ + size_, p, n);
    bytes_[size_ + n] = '\0';
    start_[count_] = static_cast<int64_t>(size_);
    len_[count_] = n;
    if (numbers_ready()) num_[count_] = db_number_value(CDbValue(bytes_ + size_, n));
    count_++;
    size_ += static_cast<size_t>(n) + 1;
  }
  void push_back(const CText& t) { push_back(t.buf, t.len); }
  // Appends values laid out as in a database file (each a 2-byte
  // little-endian length and that many bytes, taken up to a NUL among
  // them) from the n bytes at p: at most want values, and only whole ones.
  // Answers the bytes used and adds the values taken to *taken; -1 at a
  // length above max_len, with nothing taken.
  int64_t append_stored(const char* p, size_t n, uint32_t want,
                        uint32_t max_len, uint32_t* taken);
  // Replaces value i; the new bytes may lie in this list.
  void set(size_t i, const char* p, int32_t n);
  // Keeps the values whose byte in drop is 0, in order.
  void remove(const std::vector<uint8_t>& drop);

 private:
  // Room for n more bytes and a NUL, or n more values, doubling, so that a
  // growing list is copied a bounded number of times per byte.
  void grow_bytes(size_t n);
  void grow_index(size_t n);
  // Bytes of replaced and removed values; once they outweigh the rest the
  // block is rebuilt, so replacing costs amortised O(1) bytes.
  void collect_if_wasteful();
  // numbers() the first time: reads them under num_lock_.
  const int32_t* read_numbers() const;
  // Whether num_ holds the numbers: changed only by read_numbers (under
  // num_lock_) and by the changes of the list, which no reader sees.
  bool numbers_ready() const {
    return num_ready_.load(std::memory_order_relaxed);
  }
  char* bytes_ = nullptr;  // malloc'd; a NUL after each value
  size_t size_ = 0;
  size_t cap_ = 0;
  int64_t* start_ = nullptr;  // where value i begins in bytes_
  int32_t* len_ = nullptr;
  mutable int32_t* num_ = nullptr;  // number lists only; index_cap_ of them
  bool keep_num_ = false;
  mutable std::atomic<bool> num_ready_{false};
  mutable std::mutex num_lock_;
  size_t count_ = 0;
  size_t index_cap_ = 0;
  size_t unused_ = 0;
};

struct CDbColumnData {
  CDbValues values;  // one per row, in row order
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
// The same into out (room for 12 bytes); answers its length.
int number_text_into(const char* value, char* out);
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
