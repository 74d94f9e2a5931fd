// The generated tables: their special cells, the extra reverse mappings,
// and every JIS X 0208 character through every output code and back, with
// glibc's iconv as the second opinion on UTF-8 and ISO-2022-JP.
#include "jconv/jis_tables.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <string>

#include "tests/jconv/jconv_test_util.h"

namespace {

// Every assigned cell as EUC-JP, in table order.
// Every cell in EUC-JP; with below_256_as_bytes, the cells whose code
// point is below U+0100 are that code point's byte, as UTF-16 input reads
// them.
std::string all_cells_euc(bool below_256_as_bytes = false) {
  std::string s;
  for (int row = 0x21; row <= 0x7E; row++)
    for (int col = 0x21; col <= 0x7E; col++) {
      unsigned u = jis_to_unicode(row, col);
      if (!u) continue;
      if (below_256_as_bytes && u < 0x100) {
        s += static_cast<char>(u);
        continue;
      }
      s += static_cast<char>(row | 0x80);
      s += static_cast<char>(col | 0x80);
    }
  return s;
}

std::string by_iconv(const std::string& in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "iconv_open failed";
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = &out[0];
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  if (r != static_cast<size_t>(-1)) iconv(cd, nullptr, nullptr, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "iconv failed";
  out.resize(out.size() - ol);
  return out;
}

TEST(JisTables, HoldEveryCellOnceAndTheSpecialOnes) {
  int cells = 0, reverse = 0;
  for (int row = 0x21; row <= 0x7E; row++)
    for (int col = 0x21; col <= 0x7E; col++) {
      unsigned u = jis_to_unicode(row, col);
      if (!u) continue;
      cells++;
      EXPECT_EQ(static_cast<unsigned>(row << 8 | col), unicode_to_jis(u))
          << std::hex << row << " " << col;
    }
  for (unsigned u = 0; u <= 0xFFFF; u++)
    if (unicode_to_jis(u)) reverse++;
  EXPECT_EQ(6879, cells);
  EXPECT_EQ(6948, reverse);

  struct Cell {
    int row, col;
    unsigned u;
  };
  const Cell special[] = {
      {0x21, 0x40, 0xFF3C}, {0x21, 0x41, 0x301C}, {0x21, 0x42, 0x2016},
      {0x21, 0x5D, 0x2212}, {0x21, 0x71, 0x00A2}, {0x21, 0x72, 0x00A3},
      {0x22, 0x4C, 0x00AC}, {0x24, 0x22, 0x3042}, {0x30, 0x21, 0x4E9C},
  };
  for (const Cell& c : special)
    EXPECT_EQ(c.u, jis_to_unicode(c.row, c.col)) << std::hex << c.u;
  // Rows 0x29..0x2F and from 0x75 are empty; out-of-range pairs map to 0.
  const int empty[][2] = {{0x29, 0x21}, {0x2F, 0x30}, {0x75, 0x21},
                          {0x20, 0x21}, {0x21, 0x7F}, {2, 0x65},
                          {-1, 0}};
  for (const auto& e : empty) EXPECT_EQ(0u, jis_to_unicode(e[0], e[1]));
}

TEST(JisTables, ReverseHasTheKanaAndSixLookAlikes) {
  struct Extra {
    unsigned u, jis;
  };
  const Extra extra[] = {
      {0x2225, 0x2142}, {0xFF0D, 0x215D}, {0xFF5E, 0x2141},
      {0xFFE0, 0x2171}, {0xFFE1, 0x2172}, {0xFFE2, 0x224C},
      {0xFF61, 0x0E21}, {0xFF71, 0x0E31}, {0xFF9F, 0x0E5F},
  };
  for (const Extra& e : extra)
    EXPECT_EQ(e.jis, unicode_to_jis(e.u)) << std::hex << e.u;
  EXPECT_EQ(0u, unicode_to_jis(0xFF60));
  EXPECT_EQ(0u, unicode_to_jis(0xFFA0));
  EXPECT_EQ(0u, unicode_to_jis(0x00E9));
  EXPECT_EQ(0u, unicode_to_jis(0x10000));
}

TEST(JisTables, WideningTelling) {
  struct Row {
    int kana;
    unsigned wide;
  };
  const Row rows[] = {{0x20, 0x2121}, {0x21, 0x2123}, {0x30, 0x213C},
                      {0x31, 0x2522}, {0x5D, 0x2573}, {0x5E, 0x212B},
                      {0x5F, 0x212C}};
  for (const Row& r : rows)
    EXPECT_EQ(r.wide, kana_wide_table[r.kana - 0x20]) << std::hex << r.kana;
  EXPECT_EQ(0x2574u, kana_voiced_table[0x33 - 0x20]);
  EXPECT_EQ(0x252Cu, kana_voiced_table[0x36 - 0x20]);
  EXPECT_EQ(0x2551u, kana_semi_voiced_table[0x4A - 0x20]);
  EXPECT_EQ(0u, kana_semi_voiced_table[0x36 - 0x20]);
}

TEST(JisTables, EveryCharacterRoundTripsThroughEveryCode) {
  const std::string euc = all_cells_euc();
  struct Code {
    const char* out;
    const char* back;
  };
  // UTF-16 input takes every code point below U+0100 for a single byte,
  // so the few cells there (the cent sign, ...) come back as bytes.
  const std::string euc_from_utf16 = all_cells_euc(true);
  const Code codes[] = {{"Es", "Se"},     {"Ee", "Ee"}, {"Ej", "e"},
                        {"Ej", "Ee"},     {"Ew", "We"}, {"Ew16", "W16e"},
                        {"Ew16L", "W16e"}};
  for (const Code& c : codes) {
    int r1 = 1, r2 = 1;
    std::string there = conv(euc, c.out, &r1);
    std::string back = conv(there, c.back, &r2);
    EXPECT_EQ(0, r1) << c.out;
    EXPECT_EQ(0, r2) << c.back;
    const bool utf16 = strstr(c.back, "W16") != nullptr;
    EXPECT_TRUE(back == (utf16 ? euc_from_utf16 : euc)) << c.out << " then " << c.back;
  }
  EXPECT_NE(euc, euc_from_utf16);
}

TEST(JisTables, AgreesWithIconvOnUtf8AndIso2022jp) {
  const std::string euc = all_cells_euc();
  EXPECT_TRUE(conv(euc, "Ew") == by_iconv(euc, "EUC-JP", "UTF-8"));
  EXPECT_TRUE(conv(euc, "Ej") == by_iconv(euc, "EUC-JP", "ISO-2022-JP"));
  std::string utf8 = conv(euc, "Ew");
  EXPECT_TRUE(conv(utf8, "We") == by_iconv(utf8, "UTF-8", "EUC-JP"));
}

}  // namespace
