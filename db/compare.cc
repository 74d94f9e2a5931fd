// Value comparison: the six operators on numbers and texts, and the LIKE
// pattern test. A pure function; callers hold the table's registration.
#include "db/compare.h"

#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

namespace {

enum {
  OP_EQ = DB_OP_EQ, OP_LT = DB_OP_LT, OP_LE = DB_OP_LE, OP_GT = DB_OP_GT,
  OP_GE = DB_OP_GE, OP_LIKE = DB_OP_LIKE, OP_NONE = DB_OP_NONE
};

int op_of(const CText& op) {
  if (op.len == 1) {
    if (op.buf[0] == '=') return OP_EQ;
    if (op.buf[0] == '<') return OP_LT;
    if (op.buf[0] == '>') return OP_GT;
  } else if (op.len == 2 && op.buf[1] == '=') {
    if (op.buf[0] == '<') return OP_LE;
    if (op.buf[0] == '>') return OP_GE;
  } else if (op.len == 4 && memcmp(op.buf, "like", 4) == 0) {
    return OP_LIKE;
  }
  return OP_NONE;
}

int32_t holds(int op, int order) {
  switch (op) {
    case OP_EQ: return order == 0;
    case OP_LT: return order < 0;
    case OP_LE: return order <= 0;
    case OP_GT: return order > 0;
    case OP_GE: return order >= 0;
  }
  return 0;
}

// Texts as NUL-terminated strings, as the pattern rules read them.
int32_t like(CDbValue value, CDbValue pattern) {
  // The indexed reads report an empty pattern on the standard error stream,
  // as CText::byte_at does.
  if (pattern.len == 0) {
    perror("out bound");
    perror("out bound");
    return value.len == 0;
  }
  const bool starts = pattern.buf[0] == '%';
  const bool ends = pattern.buf[pattern.len - 1] == '%';
  if (pattern.len <= 2 && starts && ends) return 1;  // "%" or "%%"
  if (starts) {
    CText x;
    x.append_bytes(pattern.buf + 1, pattern.len - 1 - (ends ? 1 : 0));
    return strstr(value.c_str(), x.c_str()) != nullptr;
  }
  if (ends) {
    CText x;
    x.append_bytes(pattern.buf, pattern.len - 1);
    return strncmp(value.c_str(), x.c_str(), strlen(x.c_str())) == 0;
  }
  return value.len == pattern.len && memcmp(value.buf, pattern.buf, value.len) == 0;
}

}  // namespace

int db_operator(const CText& op) { return op_of(op); }

int db_text_order(CDbValue a, CDbValue b) {
  const int n = a.len < b.len ? a.len : b.len;
  const int c = memcmp(a.buf, b.buf, n);
  if (c != 0) return c;
  return a.len < b.len ? -1 : (a.len > b.len ? 1 : 0);
}

int32_t db_compare(int32_t left_is_number, int32_t right_is_number,
                   CDbValue left, const CText& op, CDbValue right) {
  const int code = op_of(op);
  if (code == OP_NONE) return 0;
  if (left_is_number || right_is_number) {
    if (code == OP_LIKE) return 0;
    const int32_t l = db_number_value(left);
    const int32_t r = db_number_value(right);
    return holds(code, l < r ? -1 : (l > r ? 1 : 0));
  }
  if (code == OP_LIKE) return like(left, right);
  return holds(code, db_text_order(left, right));
}
