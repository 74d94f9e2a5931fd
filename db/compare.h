// Value comparison of WHERE conditions: numbers, texts and LIKE patterns.
// Where the values come from is the filters' business.
#ifndef DB_COMPARE_H
#define DB_COMPARE_H

#include <stdint.h>

#include "db/column.h"
#include "text/text.h"

// 1 when "left op right" holds, else 0. The flags are the number flags of
// the columns the operands name (0 for a literal). When either side is a
// number column both sides compare as 32-bit atoi values, and "like" gives
// 0; otherwise the texts compare by unsigned bytes and "like" matches the
// pattern right ("%" counts only at its two ends).
int32_t db_compare(int32_t left_is_number, int32_t right_is_number,
                   CDbValue left, const CText& op, CDbValue right);

// The operators, for callers that compare many rows with one operator.
enum { DB_OP_EQ, DB_OP_LT, DB_OP_LE, DB_OP_GT, DB_OP_GE, DB_OP_LIKE, DB_OP_NONE };
int db_operator(const CText& op);

// Byte order of two texts, a proper prefix first: negative, 0 or positive.
int db_text_order(CDbValue a, CDbValue b);

#endif
