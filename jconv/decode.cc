// Input decoders: bytes the main loop grouped into one character become a
// character pair for the output chain. Shift_JIS and EUC-JP by arithmetic,
// UTF-8 and UTF-16 through the generated Unicode table.
#include "jconv/jconv_internal.h"
#include "jconv/jis_tables.h"

namespace {

// The pairs every decoder passes on as they are: the end marker, single
// bytes and 8-bit bytes.
inline bool passes_unchanged(int first) { return first < 0x20; }

// A table entry as a pair; the kana row stands for a half-width katakana.
void put_entry(unsigned entry, int* row, int* column) {
  int r = static_cast<int>(entry >> 8);
  *row = r == UNICODE_KANA_ROW ? 2 : r;
  *column = static_cast<int>(entry & 0x7F);
}

inline bool continuation(int b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

int jconv_in_sjis(int first, int second, int) {
  if (first == 2) {
    jconv.out_head(2, second & 0x7F);
    return 0;
  }
  if (passes_unchanged(first)) {
    jconv.out_head(first, second);
    return 0;
  }
  // Out-of-range pairs are left to the encoders, which write only JIS X
  // 0208 cells.
  int row = first <= 0x9F ? 2 * first - 0xE1 : 2 * first - 0x161;
  int column;
  if (second >= 0x9F) {
    row++;
    column = second - 0x7E;
  } else {
    column = second - 0x1F;
    if (second > 0x7F) column--;
  }
  jconv.out_head(row, column);
  return 0;
}

int jconv_in_euc(int first, int second, int) {
  if (first == 2 || first == 0x8E) {
    jconv.out_head(2, second & 0x7F);
  } else if (passes_unchanged(first)) {
    jconv.out_head(first, second);
  } else {
    jconv.out_head(first & 0x7F, second & 0x7F);
  }
  return 0;
}

int jconv_utf8_to_jis(int first, int second, int third, int* row, int* column) {
  if (first < 0xC0 || first > 0xEF) {
    *row = first;
    *column = first == 2 ? (second & 0x7F) : second;
    return 0;
  }
  unsigned u;
  if (first <= 0xDF) {
    if (!continuation(second)) return 1;
    u = (static_cast<unsigned>(first & 0x1F) << 6) | (second & 0x3F);
    if (u < 0x80) return 1;  // only the shortest forms have entries
  } else {
    if (third == 0) return -1;
    if (!continuation(second) || !continuation(third)) return 1;
    u = (static_cast<unsigned>(first & 0x0F) << 12) |
        (static_cast<unsigned>(second & 0x3F) << 6) | (third & 0x3F);
    if (u < 0x800) return 1;
  }
  unsigned entry = unicode_to_jis(u);
  if (entry == 0) return 1;
  put_entry(entry, row, column);
  return 0;
}

int jconv_in_utf8(int first, int second, int third) {
  int row, column;
  int r = jconv_utf8_to_jis(first, second, third, &row, &column);
  if (r == 0) jconv.out_head(row, column);
  return r;
}

int jconv_in_utf16(int first, int second, int) {
  if (first == JCONV_END) {
    jconv.out_head(JCONV_END, 0);
    return 0;
  }
  if (second < 0) return 1;  // an odd byte at the end is half a character
  if (first == 0xFE && second == 0xFF) {
    jconv.utf16_little = false;
    return 0;
  }
  if (first == 0xFF && second == 0xFE) {
    jconv.utf16_little = true;
    return 0;
  }
  if (jconv.utf16_little) {
    int t = first;
    first = second;
    second = t;
  }
  unsigned entry = unicode_to_jis(static_cast<unsigned>(first << 8 | second));
  // U+0080..U+00FF with a JIS X 0208 cell (the cent sign, the section
  // sign, ...) come back as that character, so that every character
  // survives a trip through UTF-16; the other code points below U+0100 are
  // single bytes.
  if (first == 0 && entry == 0) {
    jconv.out_head(0, second);
    return 0;
  }
  if (entry == 0) return 1;
  int row, column;
  put_entry(entry, &row, &column);
  jconv.out_head(row, column);
  return 0;
}
