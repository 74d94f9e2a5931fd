// The Math natives: the two random-number functions, rounding, bounds and
// the functions of the run-time mathematics library. Registration is elsewhere.
#ifndef PAGES_NATIVES_MATH_H
#define PAGES_NATIVES_MATH_H

#include "script/value.h"

// Each takes the call scope and a null user pointer; none raises an error.
// Unless noted the result is a DOUBLE computed from the arguments' as_real.

// Math.rand(): the thread's next draw / 32767.0, from 0.0 to 1.0.
void native_Math_rand(CScriptValue* scope, void* user);
// Math.randInt(min, max): INTEGER min + draw % (max - min + 1); undefined
// when that range wraps to an empty one (a divisor of 0).
void native_Math_randInt(CScriptValue* scope, void* user);
// Math.abs(a): INTEGER or DOUBLE as a is; undefined for other kinds.
void native_Math_abs(CScriptValue* scope, void* user);
// Math.round(a): INTEGER a unchanged, DOUBLE half away from zero.
void native_Math_round(CScriptValue* scope, void* user);
// Math.min(a,b): INTEGER when both are INTEGERs, else DOUBLE.
void native_Math_min(CScriptValue* scope, void* user);
// Math.max(a,b): INTEGER when both are INTEGERs, else DOUBLE.
void native_Math_max(CScriptValue* scope, void* user);
// Math.range(x,a,b): x held between a and b; INTEGER when x is one.
void native_Math_range(CScriptValue* scope, void* user);
// Math.sign(a): 1, -1 or 0 of a's kind; undefined for other kinds.
void native_Math_sign(CScriptValue* scope, void* user);
// Math.PI(): 3.141592653589793.
void native_Math_PI(CScriptValue* scope, void* user);
// Math.toDegrees(a): a in radians as degrees.
void native_Math_toDegrees(CScriptValue* scope, void* user);
// Math.toRadians(a): a in degrees as radians.
void native_Math_toRadians(CScriptValue* scope, void* user);
// Math.sin(a): sine of a in radians.
void native_Math_sin(CScriptValue* scope, void* user);
// Math.asin(a): arc sine.
void native_Math_asin(CScriptValue* scope, void* user);
// Math.cos(a): cosine of a in radians.
void native_Math_cos(CScriptValue* scope, void* user);
// Math.acos(a): arc cosine.
void native_Math_acos(CScriptValue* scope, void* user);
// Math.tan(a): tangent of a in radians.
void native_Math_tan(CScriptValue* scope, void* user);
// Math.atan(a): arc tangent.
void native_Math_atan(CScriptValue* scope, void* user);
// Math.sinh(a): hyperbolic sine.
void native_Math_sinh(CScriptValue* scope, void* user);
// Math.asinh(a): inverse hyperbolic sine.
void native_Math_asinh(CScriptValue* scope, void* user);
// Math.cosh(a): hyperbolic cosine.
void native_Math_cosh(CScriptValue* scope, void* user);
// Math.acosh(a): inverse hyperbolic cosine.
void native_Math_acosh(CScriptValue* scope, void* user);
// Math.tanh(a): hyperbolic tangent.
void native_Math_tanh(CScriptValue* scope, void* user);
// Math.atanh(a): inverse hyperbolic tangent.
void native_Math_atanh(CScriptValue* scope, void* user);
// Math.E(): exp(1.0).
void native_Math_E(CScriptValue* scope, void* user);
// Math.log(a): natural logarithm.
void native_Math_log(CScriptValue* scope, void* user);
// Math.log10(a): base-10 logarithm.
void native_Math_log10(CScriptValue* scope, void* user);
// Math.exp(a): e to the power a.
void native_Math_exp(CScriptValue* scope, void* user);
// Math.pow(a,b): a to the power b.
void native_Math_pow(CScriptValue* scope, void* user);
// Math.sqr(a): a * a.
void native_Math_sqr(CScriptValue* scope, void* user);
// Math.sqrt(a): square root.
void native_Math_sqrt(CScriptValue* scope, void* user);

#endif
