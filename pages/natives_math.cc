// The Math natives: arguments read with as_int and as_real, results set in
// place. The generator is the platform's per-thread rand; nothing seeds it here.
#include "pages/natives_math.h"

#include <math.h>
#include <stdint.h>

#include "platform/platform.h"

namespace {

CScriptValue* arg(CScriptValue* scope, const char* name) {
  return scope->child_or_new(name)->value;
}

double real_arg(CScriptValue* scope, const char* name) {
  return arg(scope, name)->as_real();
}

void set_real(CScriptValue* scope, double v) {
  scope->result_value()->set_real(v);
}

void set_int(CScriptValue* scope, int32_t v) {
  scope->result_value()->set_int(v);
}

bool is_integer(const CScriptValue* v) { return (v->flags & INTEGER) != 0; }
bool is_double(const CScriptValue* v) { return (v->flags & DOUBLE) != 0; }

// Truncation toward zero into 32 bits; NaN and numbers that do not fit give
// INT32_MIN, as the conversion of the run-time library does, without the
// undefined behaviour of a cast.
int32_t truncate_to_int32(double t) {
  if (!(t > -2147483649.0 && t < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(t);
}

}  // namespace

void native_Math_rand(CScriptValue* scope, void*) {
  set_real(scope, plat_rand() / 32767.0);
}

void native_Math_randInt(CScriptValue* scope, void*) {
  const int32_t lo = arg(scope, "min")->as_int();
  const int32_t hi = arg(scope, "max")->as_int();
  const int32_t r = plat_rand();
  const int32_t span = static_cast<int32_t>(static_cast<uint32_t>(hi) -
                                            static_cast<uint32_t>(lo) + 1u);
  // An empty range would divide by zero: no result, like a bad argument.
  if (span == 0) return;
  // r is never negative, so r % span neither, whatever the sign of span.
  const int32_t offset = r % span;
  set_int(scope, static_cast<int32_t>(static_cast<uint32_t>(lo) +
                                      static_cast<uint32_t>(offset)));
}

void native_Math_abs(CScriptValue* scope, void*) {
  CScriptValue* a = arg(scope, "a");
  if (is_integer(a)) {
    // The negation wraps: -2147483648 stays itself.
    const uint32_t u = static_cast<uint32_t>(a->int_value);
    set_int(scope, a->int_value < 0 ? static_cast<int32_t>(0u - u)
                                    : a->int_value);
  } else if (is_double(a)) {
    const double d = a->real_value;
    set_real(scope, d >= 0.0 ? d : -d);
  }
}

void native_Math_round(CScriptValue* scope, void*) {
  CScriptValue* a = arg(scope, "a");
  if (is_integer(a)) {
    set_int(scope, a->int_value);
  } else if (is_double(a)) {
    const double d = a->real_value;
    const double t = d > 0.0 ? d + 0.5 : d - 0.5;
    set_real(scope, static_cast<double>(truncate_to_int32(t)));
  }
}

void native_Math_min(CScriptValue* scope, void*) {
  CScriptValue* a = arg(scope, "a");
  CScriptValue* b = arg(scope, "b");
  if (is_integer(a) && is_integer(b)) {
    const int32_t x = a->as_int(), y = b->as_int();
    set_int(scope, x > y ? y : x);
  } else {
    const double x = a->as_real(), y = b->as_real();
    set_real(scope, x > y ? y : x);
  }
}

void native_Math_max(CScriptValue* scope, void*) {
  CScriptValue* a = arg(scope, "a");
  CScriptValue* b = arg(scope, "b");
  if (is_integer(a) && is_integer(b)) {
    const int32_t x = a->as_int(), y = b->as_int();
    set_int(scope, x > y ? x : y);
  } else {
    const double x = a->as_real(), y = b->as_real();
    set_real(scope, x > y ? x : y);
  }
}

void native_Math_range(CScriptValue* scope, void*) {
  CScriptValue* x = arg(scope, "x");
  CScriptValue* a = arg(scope, "a");
  CScriptValue* b = arg(scope, "b");
  // The lower bound is tested first, so bounds given the wrong way round
  // still give one of them.
  if (is_integer(x)) {
    const int32_t v = x->as_int(), lo = a->as_int(), hi = b->as_int();
    set_int(scope, v < lo ? lo : v > hi ? hi : v);
  } else {
    const double v = x->as_real(), lo = a->as_real(), hi = b->as_real();
    set_real(scope, v < lo ? lo : v > hi ? hi : v);
  }
}

void native_Math_sign(CScriptValue* scope, void*) {
  CScriptValue* a = arg(scope, "a");
  if (is_integer(a)) {
    const int32_t v = a->int_value;
    set_int(scope, v > 0 ? 1 : v < 0 ? -1 : 0);
  } else if (is_double(a)) {
    const double v = a->real_value;
    set_real(scope, v > 0.0 ? 1.0 : v < 0.0 ? -1.0 : 0.0);
  }
}

void native_Math_PI(CScriptValue* scope, void*) {
  set_real(scope, 3.141592653589793);
}

void native_Math_E(CScriptValue* scope, void*) { set_real(scope, exp(1.0)); }

void native_Math_toDegrees(CScriptValue* scope, void*) {
  set_real(scope, real_arg(scope, "a") * 57.29577951308232);
}

void native_Math_toRadians(CScriptValue* scope, void*) {
  set_real(scope, real_arg(scope, "a") * 0.017453292519943295);
}

void native_Math_sqr(CScriptValue* scope, void*) {
  const double a = real_arg(scope, "a");
  set_real(scope, a * a);
}

void native_Math_pow(CScriptValue* scope, void*) {
  set_real(scope, pow(real_arg(scope, "a"), real_arg(scope, "b")));
}

// The one-argument functions of the mathematics library; domain and range
// errors give the library's NaN or infinity.
#define MATH_UNARY(name, fn)                             \
  void native_Math_##name(CScriptValue* scope, void*) {  \
    set_real(scope, fn(real_arg(scope, "a")));           \
  }

MATH_UNARY(sin, sin)
MATH_UNARY(asin, asin)
MATH_UNARY(cos, cos)
MATH_UNARY(acos, acos)
MATH_UNARY(tan, tan)
MATH_UNARY(atan, atan)
MATH_UNARY(sinh, sinh)
MATH_UNARY(asinh, asinh)
MATH_UNARY(cosh, cosh)
MATH_UNARY(acosh, acosh)
MATH_UNARY(tanh, tanh)
MATH_UNARY(atanh, atanh)
MATH_UNARY(log, log)
MATH_UNARY(log10, log10)
MATH_UNARY(exp, exp)
MATH_UNARY(sqrt, sqrt)

#undef MATH_UNARY
