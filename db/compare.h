// Value comparison of WHERE conditions: numbers, texts and LIKE patterns.
// Where the values come from is the filters' business.
#ifndef DB_COMPARE_H
#define DB_COMPARE_H

#include <stdint.h>
#include <string.h>

#include "db/column.h"
#include "text/text.h"

// 1 when "left op right" holds, else 0. The flags are the number flags of
// the columns the operands name (0 for a literal). When either side is a
// number column both sides compare as 32-bit atoi values, and "like" gives
// 0; otherwise the texts compare by unsigned bytes and "like" matches the
// pattern right ("%" counts only at its two ends).
int32_t db_compare(int32_t left_is_number, int32_t right_is_number,
                   CDbValue left, const CText& op, CDbValue right);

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

// The operators, for callers that compare many rows with one operator.
enum { DB_OP_EQ, DB_OP_LT, DB_OP_LE, DB_OP_GT, DB_OP_GE, DB_OP_LIKE, DB_OP_NONE };
int db_operator(const CText& op);

// Byte order of two texts, a proper prefix first: negative, 0 or positive.
int db_text_order(CDbValue a, CDbValue b);

#endif
