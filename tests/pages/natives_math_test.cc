// Tests of the Math natives, run in pages under their page signatures: the
// kinds of the results, rounding, bounds, library functions and the draws.
#include "pages/natives_math.h"

#include <gtest/gtest.h>

#include <string>

#include "pages/natives_output.h"
#include "platform/platform.h"
#include "script/engine.h"
#include "tests/script/script_runner.h"

namespace {

// Registers each Math native under the signature a page calls it by, with no data pointer, so the
// tests go through the engine's own call path rather than calling the callbacks directly.
void with_math_natives(CScriptEngine& e) {
  // Pairs a page signature with its callback so that the whole table is registered by one loop.
  struct row {
    const char* signature;
    native_callback fn;
  };
  const row rows[] = {
      {"function Math.rand()", native_Math_rand},
      {"function Math.randInt(min, max)", native_Math_randInt},
      {"function Math.abs(a)", native_Math_abs},
      {"function Math.round(a)", native_Math_round},
      {"function Math.min(a,b)", native_Math_min},
      {"function Math.max(a,b)", native_Math_max},
      {"function Math.range(x,a,b)", native_Math_range},
      {"function Math.sign(a)", native_Math_sign},
      {"function Math.PI()", native_Math_PI},
      {"function Math.toDegrees(a)", native_Math_toDegrees},
      {"function Math.toRadians(a)", native_Math_toRadians},
      {"function Math.sin(a)", native_Math_sin},
      {"function Math.asin(a)", native_Math_asin},
      {"function Math.cos(a)", native_Math_cos},
      {"function Math.acos(a)", native_Math_acos},
      {"function Math.tan(a)", native_Math_tan},
      {"function Math.atan(a)", native_Math_atan},
      {"function Math.sinh(a)", native_Math_sinh},
      {"function Math.asinh(a)", native_Math_asinh},
      {"function Math.cosh(a)", native_Math_cosh},
      {"function Math.acosh(a)", native_Math_acosh},
      {"function Math.tanh(a)", native_Math_tanh},
      {"function Math.atanh(a)", native_Math_atanh},
      {"function Math.E()", native_Math_E},
      {"function Math.log(a)", native_Math_log},
      {"function Math.log10(a)", native_Math_log10},
      {"function Math.exp(a)", native_Math_exp},
      {"function Math.pow(a,b)", native_Math_pow},
      {"function Math.sqr(a)", native_Math_sqr},
      {"function Math.sqrt(a)", native_Math_sqrt},
  };
  for (const row& r : rows) e.register_native(r.signature, r.fn, nullptr);
  // print alone is given the engine as its data, which it needs to write into the page being run.
  e.register_native("function print(text)", native_print, &e);
}

// The body a page sends, with the error that ended it after "|ERR|".
std::string page(const std::string& text) {
  // An empty error means the page ran to its end; otherwise the error follows the body after
  // "|ERR|", so one string comparison checks both.
  script_run run = run_script_text(text, 0, with_math_natives);
  return run.error.empty() ? run.body() : run.body() + "|ERR|" + run.error;
}

// A page text and the exact text it must produce, including any "|ERR|" part.
struct Case {
  const char* page;
  const char* out;
};

// Takes the array by reference so that N is deduced and every case runs; the page text goes with a
// failure to name the case.
template <size_t N>
void expect_pages(const Case (&cases)[N]) {
  for (const Case& c : cases) EXPECT_EQ(c.out, page(c.page)) << c.page;
}

// Integers print as "%d" and doubles as "%f", so the output shows the kind.
TEST(MathNatives, AbsRoundAndSignKeepTheKind) {
  // abs keeps -2147483648 as it is, since its magnitude has no 32-bit integer; a text or null
  // argument gives undefined; round takes halves away from zero (2.5 to 3, -2.5 to -3) yet still
  // returns a double, while an integer argument comes back unchanged.
  const Case cases[] = {
      {"<? print(Math.abs(-5)); print(Math.abs(7)); ?>", "57"},
      {"<? print(Math.abs(-2.5)); print(Math.abs(0.25)); ?>",
       "2.5000000.250000"},
      {"<? print(Math.abs(-2147483647 - 1)); ?>", "-2147483648"},
      {"<? print(Math.abs(\"-5\")); print(Math.abs(null)); ?>",
       "undefinedundefined"},
      {"<? print(Math.round(2.5)); print(Math.round(-2.5)); ?>",
       "3.000000-3.000000"},
      {"<? print(Math.round(2.4)); print(Math.round(0.49)); "
       "print(Math.round(-0.4)); ?>",
       "2.0000000.0000000.000000"},
      {"<? print(Math.round(7)); print(Math.round(\"7\")); ?>", "7undefined"},
      // Past 32 bits, and for NaN, the run-time library's conversion value.
      {"<? print(Math.round(30000000000.0)); "
       "print(Math.round(-30000000000.0)); ?>",
       "-2147483648.000000-2147483648.000000"},
      {"<? print(Math.round(Math.sqrt(-1.0))); ?>", "-2147483648.000000"},
      {"<? print(Math.round(2147483647.4)); print(Math.round(-2147483648.4)); ?>",
       "2147483647.000000-2147483648.000000"},
      {"<? print(Math.sign(-7)); print(Math.sign(0)); print(Math.sign(9)); ?>",
       "-101"},
      {"<? print(Math.sign(0.0)); print(Math.sign(-0.5)); "
       "print(Math.sign(Math.sqrt(-1.0))); ?>",
       "0.000000-1.0000000.000000"},
      {"<? print(Math.sign(\"3\")); ?>", "undefined"},
  };
  expect_pages(cases);
}

TEST(MathNatives, MinMaxAndRangeChooseTheKindFromTheArguments) {
  // Two integers give an integer, and one double makes the result a double. A text argument makes
  // both min and max 0.0. range with an integer x gives an integer, its double bounds cut to 1 and
  // 3, so 5 gives 3. With bounds reversed, as (10, 0), both 5 and -1 give 10.
  const Case cases[] = {
      {"<? print(Math.min(3, 2)); print(Math.max(3, 2)); ?>", "23"},
      {"<? print(Math.min(3, 2.0)); print(Math.max(3, 2.0)); ?>",
       "2.0000003.000000"},
      {"<? print(Math.min(\"x\", 5)); print(Math.max(\"x\", -5)); ?>",
       "0.0000000.000000"},
      // A NaN loses every comparison: min gives a, max gives b.
      {"<? n = Math.sqrt(-1.0); print(Math.min(n, 1.0) == Math.min(n, 1.0)); "
       "print(Math.max(1.0, n) == Math.max(1.0, n)); print(Math.min(1.0, n));"
       " print(Math.max(n, 1.0)); ?>",
       "001.0000001.000000"},
      {"<? print(Math.range(5, 1.7, 3.9)); print(Math.range(-5, 1, 3)); "
       "print(Math.range(2, 1, 3)); ?>",
       "312"},
      {"<? print(Math.range(5, 10, 0)); print(Math.range(-1, 10, 0)); ?>",
       "1010"},
      {"<? print(Math.range(0.5, 0, 1)); print(Math.range(7.5, 0, 1)); ?>",
       "0.5000001.000000"},
      {"<? print(Math.range(\"5\", 1, 3)); ?>", "1.000000"},
  };
  expect_pages(cases);
}

TEST(MathNatives, LibraryFunctionsGiveDoubles) {
  // Each result is a double, even for integer arguments such as sqrt(16); comparisons print 1 or
  // 0, and x == x printing 0 shows a NaN.
  const Case cases[] = {
      {"<? print(Math.PI() == 3.141592653589793); print(Math.E()); ?>",
       "12.718282"},
      {"<? print(Math.toDegrees(Math.PI())); "
       "print(Math.toRadians(180) == 3.141592653589793); ?>",
       "180.0000001"},
      {"<? print(Math.sqrt(\"4\")); print(Math.sqrt(16)); ?>",
       "0.0000004.000000"},
      {"<? print(Math.pow(2, 10)); print(Math.sqr(3)); ?>",
       "1024.0000009.000000"},
      {"<? print(Math.atanh(0.5)); print(Math.atan(0.5)); ?>",
       "0.5493060.463648"},
      {"<? print(Math.sin(0)); print(Math.cos(0)); print(Math.tan(0.5)); ?>",
       "0.0000001.0000000.546302"},
      {"<? print(Math.asin(1)); print(Math.acos(0.5)); ?>",
       "1.5707961.047198"},
      {"<? print(Math.sinh(1)); print(Math.cosh(1)); print(Math.tanh(1)); ?>",
       "1.1752011.5430810.761594"},
      {"<? print(Math.asinh(1)); print(Math.acosh(2)); ?>",
       "0.8813741.316958"},
      {"<? print(Math.log(Math.E())); print(Math.log10(1000)); "
       "print(Math.exp(1)); ?>",
       "1.0000003.0000002.718282"},
      // Domain and range errors give the library's values, not errors.
      {"<? print(Math.log(0)); print(Math.atanh(1)); print(Math.exp(1000)); ?>",
       "-infinfinf"},
      {"<? print(Math.sqrt(-1) == Math.sqrt(-1)); "
       "print(Math.acosh(0.5) == Math.acosh(0.5)); "
       "print(Math.asin(2) == Math.asin(2)); ?>",
       "000"},
  };
  expect_pages(cases);
}

TEST(MathNatives, RandIntStaysInItsRange) {
  // Double bounds are cut to integers, so randInt(4.9, 4.1) is randInt(4, 4) and gives 4. Text
  // bounds make the result 0. The 400 draws check both that nothing falls outside 10 to 13 and
  // that 13 is reached.
  const Case cases[] = {
      // A negative divisor gives min up to min + (min - max - 2).
      {"<? bad = 0; seen = 0; for (i = 0; i < 400; i++) { r = Math.randInt(10, 5);"
       " if (r < 10 || r > 13) bad++; if (r == 13) seen = 1; } print(bad); "
       "print(seen); ?>",
       "01"},
      {"<? bad = 0; for (i = 0; i < 400; i++) { r = Math.randInt(-3, 3);"
       " if (r < -3 || r > 3) bad++; } print(bad); ?>",
       "0"},
      {"<? print(Math.randInt(4, 4)); print(Math.randInt(4.9, 4.1)); ?>", "44"},
      {"<? print(Math.randInt(2147483647, 2147483647)); ?>", "2147483647"},
      // An empty range (a divisor of 0 after wrapping) gives no result.
      {"<? print(Math.randInt(5, 4)); "
       "print(Math.randInt(-2147483647 - 1, 2147483647)); print(\"-ok\"); ?>",
       "undefinedundefined-ok"},
      {"<? r = Math.rand(); print(r >= 0.0 && r <= 1.0); "
       "print(Math.randInt(\"1\", \"6\") == 0); ?>",
       "11"},
  };
  expect_pages(cases);
}

// Carries the page text into the thread and its output back, as the thread function takes a single
// void pointer.
struct thread_run {
  const char* page;
  std::string out;
};

// Runs the page on the new thread, so its draws use that thread's generator state from the start.
void run_on_thread(void* arg) {
  thread_run* run = static_cast<thread_run*>(arg);
  run->out = page(run->page);
}

// A thread that never drew starts the generator at 1: draws 41, 18467, ...
std::string page_on_fresh_thread(const char* text) {
  // run stays on this frame until the join below returns, so the pointer the thread holds is valid
  // for its whole life.
  thread_run run{text, ""};
  plat_thread t;
  // Starts the thread with a stack of 8 MiB (8u << 20); both start and join must return 0.
  EXPECT_EQ(0, plat_thread_start(&t, run_on_thread, &run, 8u << 20));
  EXPECT_EQ(0, plat_thread_join(&t));
  return run.out;
}

TEST(MathNatives, FreshThreadsDrawTheSameSequence) {
  // The first case draws 41, then 18467, and randInt(1, 6) takes 18467 % 6 = 5 plus 1, giving 6.
  // In the third, max - min + 1 passes the 32-bit limit, and 41 % -2147483648 leaves 41 itself.
  const Case cases[] = {
      {"<? print(Math.rand() == 41 / 32767.0); print(Math.randInt(1, 6)); "
       "print(Math.randInt(0, 9)); ?>",
       "164"},
      {"<? print(Math.randInt(1, 6)); print(Math.rand() == 18467 / 32767.0); ?>",
       "61"},
      // The whole 32-bit range wraps to a negative divisor: the draw itself.
      {"<? print(Math.randInt(0, 2147483647)); ?>", "41"},
      // An empty range still takes its draw.
      {"<? Math.randInt(1, 0); print(Math.randInt(0, 32767)); ?>", "18467"},
  };
  // Each page gets its own new thread, so every case starts the sequence over from the first draw.
  for (const Case& c : cases)
    EXPECT_EQ(c.out, page_on_fresh_thread(c.page)) << c.page;
}

}  // namespace
