// apply_operator: the binary operators of the script language on two
// values. Shifts and the logical operators are the parser's.
#include <string.h>

#include <algorithm>
#include <limits>

#include "script/exception.h"
#include "script/run_checks.h"
#include "script/tokens.h"
#include "script/value.h"

namespace {

// A value with no kind bits counts as numeric here, so it reaches the number rules, not the text
// rule.
bool is_non_numeric(const CScriptValue* v) {
  return (v->flags & KIND_MASK) && !(v->flags & NUMERIC_KINDS);
}

[[noreturn]] void unsupported(int op, const char* suffix) {
  throw_script_error(CText("Operation ") + token_name(op) + suffix);
}

CScriptValue* truth(bool b) { return new CScriptValue(b); }

// Objects and arrays compare by identity only.
CScriptValue* identity_operator(CScriptValue* a, CScriptValue* b, int op,
                                const char* suffix) {
  // Pointers are compared, so two distinct arrays with equal elements are unequal. Only a's kind
  // chose this rule, so b may be of any kind.
  if (op == TK_EQUAL) return truth(a == b);
  if (op == TK_NEQUAL) return truth(a != b);
  unsupported(op, suffix);
}

// Texts compare as NUL-terminated bytes, so a NUL inside ends the comparison.
CScriptValue* text_operator(CScriptValue* a, CScriptValue* b, int op) {
  // A number against a string reaches here too, and compares through its text form.
  const CText& x = a->as_text();
  const CText& y = b->as_text();
  if (op == '+') {
    // The sum is taken in 64 bits so that two lengths near the limit cannot overflow before the
    // check.
    if (static_cast<int64_t>(x.len) + y.len > TEXT_MAX_LEN)
      throw_text_too_long();
    CScriptValue* r = new CScriptValue();
    r->flags = STRING;
    r->text_value.reserve(static_cast<int64_t>(x.len) + y.len);
    r->text_value.append_bytes(x.buf, x.len);
    r->text_value.append_bytes(y.buf, y.len);
    return r;
  }
  if (op == TK_EQUAL || op == TK_NEQUAL) {
    bool equal = x.len == y.len && strncmp(x.buf, y.buf, x.len) == 0;
    return truth(op == TK_EQUAL ? equal : !equal);
  }
  // strncmp stops at the shorter text's terminating NUL, so "ab" < "abc", because NUL sorts before
  // 'c'.
  const int c = strncmp(x.buf, y.buf, std::max(x.len, y.len));
  switch (op) {
    case '<': return truth(c < 0);
    case TK_LEQUAL: return truth(c <= 0);
    case '>': return truth(c > 0);
    case TK_GEQUAL: return truth(c >= 0);
    default: break;
  }
  unsupported(op, " not supported on the wString datatype");
}

CScriptValue* double_operator(double x, double y, int op) {
  switch (op) {
    case '+': return new CScriptValue(x + y);
    case '-': return new CScriptValue(x - y);
    case '*': return new CScriptValue(x * y);
    case '/': return new CScriptValue(x / y);
    case TK_EQUAL: return truth(x == y);
    case TK_NEQUAL: return truth(x != y);
    case '<': return truth(x < y);
    case TK_LEQUAL: return truth(x <= y);
    case '>': return truth(x > y);
    case TK_GEQUAL: return truth(x >= y);
    default: break;
  }
  unsupported(op, " not supported on the Double datatype");
}

// + - * wrap to 32 bits. A zero divisor, and INT32_MIN / -1, would trap:
// they take the double rule instead (an infinity, a NaN or 2147483648.0),
// except INT32_MIN % -1, which is 0 as arithmetic says.
CScriptValue* int_operator(int32_t x, int32_t y, int op) {
  int32_t r;
  // When integer_result declines, only '/' and '%' have a fallback here. For example, 7 / 0 gives
  // +infinity and 5 % 0 gives NaN.
  if (integer_result(x, y, op, &r)) return new CScriptValue(static_cast<int>(r));
  switch (op) {
    case '/':
      return new CScriptValue(static_cast<double>(x) / static_cast<double>(y));
    case '%':
      return new CScriptValue(std::numeric_limits<double>::quiet_NaN());
    default: break;
  }
  unsupported(op, " not supported on the Int datatype");
}

}  // namespace

// Builds a new value from this value and right; the caller owns the result. Strict equality is
// tested first, then two undefined values, then the kind of value that decides between identity,
// text, double and int rules.
CScriptValue* CScriptValue::apply_operator(CScriptValue* right, int op) {
  CScriptValue* a = this;
  CScriptValue* b = right;
  // Kinds must match bit for bit before values are compared, so 1 === 1.0 is false (INTEGER
  // against DOUBLE). The temporary result of == is freed here.
  if (op == TK_TYPEEQUAL || op == TK_NTYPEEQUAL) {
    bool same = (a->flags & KIND_MASK) == (b->flags & KIND_MASK);
    if (same) {
      CScriptValue* eq = a->apply_operator(b, TK_EQUAL);
      same = eq->as_int() != 0;
      delete eq;
    }
    return truth(op == TK_TYPEEQUAL ? same : !same);
  }
  // Any operator other than == and != on two undefined values yields a new undefined value.
  if (a->is_undefined() && b->is_undefined()) {
    if (op == TK_EQUAL) return truth(true);
    if (op == TK_NEQUAL) return truth(false);
    return new CScriptValue();
  }
  if (is_non_numeric(a) || is_non_numeric(b)) {
    if (a->flags & ARRAY) {
      return identity_operator(a, b, op, " not supported on the Array datatype");
    }
    if (a->flags & OBJECT) {
      return identity_operator(a, b, op, " not supported on the Object datatype");
    }
    return text_operator(a, b, op);
  }
  // Either operand being double promotes both, so 1 + 2.5 gives 3.5.
  if ((a->flags & DOUBLE) || (b->flags & DOUBLE)) {
    return double_operator(a->as_real(), b->as_real(), op);
  }
  // An operand without the INTEGER bit reads as 0.
  const int32_t x = (a->flags & INTEGER) ? a->int_value : 0;
  const int32_t y = (b->flags & INTEGER) ? b->int_value : 0;
  return int_operator(x, y, op);
}
