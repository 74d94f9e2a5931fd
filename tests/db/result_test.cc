// The sort behind ORDER BY against the plain exchange sort, on many random
// inputs with many ties: the same permutation every time.
#include "db/result.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/compare.h"
#include "platform/platform.h"

namespace {

// The exchange sort as written: every pair (i, j > i) swapped when out of
// order; numbers compare as integers, texts by bytes.
void reference_sort(const CDbColumnData& list, std::vector<int64_t>* keys,
                    std::vector<int64_t>* positions, int descending) {
  std::vector<int64_t>& k = *keys;
  for (size_t i = 0; i + 1 < k.size(); i++) {
    for (size_t j = i + 1; j < k.size(); j++) {
      const CDbValue x = list.values[k[i]];
      const CDbValue y = list.values[k[j]];
      int c;
      if (list.is_number) {
        int32_t a = db_number_value(x), b = db_number_value(y);
        c = a < b ? -1 : (a > b ? 1 : 0);
      } else {
        c = db_text_order(x, y);
      }
      if (descending ? c < 0 : c > 0) {
        std::swap(k[i], k[j]);
        std::swap((*positions)[i], (*positions)[j]);
      }
    }
  }
}

// Many inputs of every size up to a few hundred rows, from all equal to
// all different, with keys in any order (as after a filter and a join),
// number lists across the sign and the ten-digit boundary, texts sharing
// prefixes, ascending and descending.
TEST(SortRows, GivesTheExchangeSortsPermutation) {
  std::mt19937 random(42);
  for (int round = 0; round < 3000; round++) {
    CDbColumnData list;
    column_data_init(&list, round % 2);
    const int rows = 1 + static_cast<int>(random() % (round % 10 == 0 ? 400 : 60));
    const int distinct = 1 + static_cast<int>(random() % (round % 3 == 0 ? rows : 8));
    for (int r = 0; r < rows; r++) {
      int v = static_cast<int>(random() % distinct) - distinct / 2;
      std::string text;
      if (list.is_number)
        text = std::to_string(round % 4 == 1 ? static_cast<int64_t>(v) * 400000000 : v);
      else
        text = std::string(1 + (v & 3), static_cast<char>('a' + (v & 7))) +
               (v % 3 ? std::to_string(v) : "");
      column_data_set(&list, CText(text.c_str()), -1);
    }
    std::vector<int64_t> keys;
    for (int r = 0; r < rows; r++)
      if (random() % 4) keys.push_back(r);
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<int64_t> positions(keys.size());
    for (size_t i = 0; i < positions.size(); i++) positions[i] = static_cast<int64_t>(i);
    for (int descending = 0; descending <= 1; descending++) {
      std::vector<int64_t> k1 = keys, p1 = positions, k2 = keys, p2 = positions;
      sort_rows(&list, &k1, &p1, descending);
      reference_sort(list, &k2, &p2, descending);
      ASSERT_EQ(p2, p1) << "round " << round << " descending " << descending;
      ASSERT_EQ(k2, k1);
    }
  }
}

TEST(NumberValue, ReadsTheStoredFormAndAnythingElseAsAtoi) {
  struct Case { const char* in; int32_t value; };
  const Case cases[] = {{"+000000042", 42}, {"-000000005", -5},
                        {"+2147483647", 2147483647}, {"-2147483648", INT32_MIN},
                        {"+9999999999", 2147483647}, {"+00000004x", 4},
                        {"12", 12}, {"", 0}, {" -7", -7}};
  for (const Case& c : cases) EXPECT_EQ(c.value, db_number_value(CText(c.in))) << c.in;
  // Stored forms, and near misses of them (bytes beside the digits, such
  // as "/" and ":"), read as atoi reads them.
  std::mt19937 random(11);
  const char bytes[] = "0123456789/:+- a";
  for (int round = 0; round < 100000; round++) {
    std::string t(10 + random() % 2, '0');
    t[0] = random() % 2 ? '+' : '-';
    for (size_t i = 1; i < t.size(); i++)
      t[i] = random() % 8 ? static_cast<char>('0' + random() % 10)
                          : bytes[random() % (sizeof bytes - 1)];
    ASSERT_EQ(plat_atoi(t.c_str()), db_number_value(CText(t.c_str()))) << t;
  }
}

}  // namespace
