// Value comparison: numbers as 32-bit integers whenever a number column
// takes part, texts by unsigned bytes, and the LIKE patterns.
#include "db/compare.h"

#include <gtest/gtest.h>

namespace {

TEST(DbCompare, Table) {
  struct Case { int l; int r; const char* a; const char* op; const char* b; int32_t holds; };
  const Case cases[] = {
      // A number column against a literal compares numbers.
      {1, 0, "+000000042", ">", "5", 1},
      {1, 0, "+000000005", ">", "10", 0},
      {1, 0, "+000000042", "<", "10", 0},
      {0, 1, "7", "=", "+000000007", 1},
      {1, 1, "+000000005", "<", "+000000042", 1},
      {1, 1, "+2000000000", ">", "+999999999", 1},
      {1, 1, "-000000005", "<=", "-000000005", 1},
      {1, 1, "+000000005", "like", "+000000005", 0},
      {1, 0, "+000000005", "like", "%5%", 0},
      {1, 0, "+000000005", "!=", "4", 0},
      // Texts.
      {0, 0, "ab", "<", "abc", 1},
      {0, 0, "ab", "=", "abc", 0},
      {0, 0, "abc", ">=", "abc", 1},
      {0, 0, "\xE3", ">", "z", 1},
      {0, 0, "42", ">", "5", 0},
      {0, 0, "a", "LIKE", "a", 0},
      // LIKE patterns.
      {0, 0, "abc", "like", "a%", 1},
      {0, 0, "abc", "like", "%b%", 1},
      {0, 0, "abc", "like", "%c", 1},
      {0, 0, "abc", "like", "%b", 1},
      {0, 0, "abc", "like", "b%", 0},
      {0, 0, "", "like", "%", 1},
      {0, 0, "x", "like", "%%", 1},
      {0, 0, "abc", "like", "abc", 1},
      {0, 0, "abc", "like", "a_c", 0},
      {0, 0, "a%c", "like", "a%c", 1},
      {0, 0, "", "like", "", 1},
      {0, 0, "a", "like", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.holds, db_compare(c.l, c.r, CText(c.a), CText(c.op), CText(c.b)))
        << c.a << " " << c.op << " " << c.b;
  }
}

}  // namespace
