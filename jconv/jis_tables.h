// The converter's tables: JIS X 0208 to Unicode, Unicode to JIS X 0208, and
// the widening of half-width katakana. Generated into jis_tables.cc.
#ifndef JCONV_JIS_TABLES_H
#define JCONV_JIS_TABLES_H

#include <stdint.h>

// [row - 0x21][column - 0x21]: the code point, 0 for an unassigned cell.
extern const uint16_t jis_to_unicode_table[94][94];
// [code point >> 8], then [code point & 0xFF]: row << 8 | column, 0 for
// none; the row 0x0E marks a half-width katakana (2, column). A page
// without any entry is null.
extern const uint16_t* const unicode_to_jis_pages[256];
// [kana - 0x20] for the half-width katakana values 0x20..0x5F: the wide
// form, the voiced and the semi-voiced forms (0 for none), as row << 8 |
// column.
extern const uint16_t kana_wide_table[64];
extern const uint16_t kana_voiced_table[64];
extern const uint16_t kana_semi_voiced_table[64];

const int UNICODE_KANA_ROW = 0x0E;

// The code point of a JIS X 0208 pair, 0 outside the table or unassigned.
inline unsigned jis_to_unicode(int row, int column) {
  unsigned r = static_cast<unsigned>(row - 0x21);
  unsigned c = static_cast<unsigned>(column - 0x21);
  if (r >= 94 || c >= 94) return 0;
  return jis_to_unicode_table[r][c];
}

// The table entry of a code point, 0 for none.
inline unsigned unicode_to_jis(unsigned u) {
  if (u > 0xFFFF) return 0;
  const uint16_t* page = unicode_to_jis_pages[u >> 8];
  return page ? page[u & 0xFF] : 0;
}

#endif
