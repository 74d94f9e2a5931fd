// Input decoders: bytes the main loop grouped into one character become a
// character pair for the output chain. Shift_JIS and EUC-JP by arithmetic,
// UTF-8 and UTF-16 through the generated Unicode table.
#include "jconv/codes_inline.h"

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
  int row, column;
  jconv_sjis_pair(first, second, &row, &column);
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
  return jconv_utf8_lookup(first, second, third, row, column);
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
  // Code points below U+0100 are single bytes, 0x80..0xFF included, even
  // those with a JIS X 0208 cell (the cent sign, the section sign, ...).
  if (first == 0) {
    jconv.out_head(0, second);
    return 0;
  }
  unsigned entry = unicode_to_jis(static_cast<unsigned>(first << 8 | second));
  if (entry == 0) return 1;
  int row, column;
  put_entry(entry, &row, &column);
  jconv.out_head(row, column);
  return 0;
}
