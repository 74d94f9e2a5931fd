// The arithmetic of the codes, shared by the stages of the chain and the
// direct loop of convert.cc so that both write the same bytes: pairs from
// Shift_JIS, EUC-JP and UTF-8 bytes, and the four byte encoders. Internal
// to jconv/.
#ifndef JCONV_CODES_INLINE_H
#define JCONV_CODES_INLINE_H

#include "jconv/jconv_internal.h"
#include "jconv/jis_tables.h"

inline bool jconv_in_jis_range(int b) { return b >= 0x20 && b <= 0x7E; }

// Shift_JIS bytes of a character (first 0x20 and up) as a JIS pair; no
// range is checked, the encoders write only what they can.
inline void jconv_sjis_pair(int first, int second, int* row, int* column) {
  int r = first <= 0x9F ? 2 * first - 0xE1 : 2 * first - 0x161;
  int c;
  if (second >= 0x9F) {
    r++;
    c = second - 0x7E;
  } else {
    c = second - 0x1F;
    if (second > 0x7F) c--;
  }
  *row = r;
  *column = c;
}

inline bool jconv_continuation(int b) { return b >= 0x80 && b <= 0xBF; }

// 0 with *row and *column set, -1 when a third byte is needed, 1 when the
// character has no entry. Bytes that start no two- or three-byte sequence
// stand for themselves.
inline int jconv_utf8_lookup(int first, int second, int third, int* row,
                             int* column) {
  if (first < 0xC0 || first > 0xEF) {
    *row = first;
    *column = first == 2 ? (second & 0x7F) : second;
    return 0;
  }
  unsigned u;
  if (first <= 0xDF) {
    if (!jconv_continuation(second)) return 1;
    u = (static_cast<unsigned>(first & 0x1F) << 6) | (second & 0x3F);
    if (u < 0x80) return 1;  // only the shortest forms have entries
  } else {
    if (third == 0) return -1;
    if (!jconv_continuation(second) || !jconv_continuation(third)) return 1;
    u = (static_cast<unsigned>(first & 0x0F) << 12) |
        (static_cast<unsigned>(second & 0x3F) << 6) | (third & 0x3F);
    if (u < 0x800) return 1;
  }
  unsigned entry = unicode_to_jis(u);
  if (entry == 0) return 1;
  int r = static_cast<int>(entry >> 8);
  *row = r == UNICODE_KANA_ROW ? 2 : r;
  *column = static_cast<int>(entry & 0x7F);
  return 0;
}

// The encoders for every pair but the end marker. *mode is the output
// mode; put takes one byte. The two that cannot write a pair answer false.
template <typename Put>
inline bool jconv_write_sjis(int first, int second, int* mode, Put put) {
  if (first == 0) {
    *mode = 0;
    put(second);
  } else if (first == 8) {
    *mode = 8;
    put(second | 0x80);
  } else if (jconv_in_jis_range(first) && jconv_in_jis_range(second)) {
    *mode = 11;
    put(((first - 1) >> 1) + (first <= 0x5E ? 0x71 : 0xB1));
    if (first & 1)
      put(second + 0x1F + (second >= 0x60 ? 1 : 0));
    else
      put(second + 0x7E);
  } else {
    return false;
  }
  return true;
}

template <typename Put>
inline bool jconv_write_euc(int first, int second, int* mode, Put put) {
  if (first == 0) {
    *mode = 0;
    put(second);
  } else if (first == 8) {
    *mode = 8;
    put(second | 0x80);
  } else if (jconv_in_jis_range(first) && jconv_in_jis_range(second)) {
    *mode = 10;
    put(first | 0x80);
    put(second | 0x80);
  } else {
    return false;
  }
  return true;
}

// Leaves the kanji shift before a single byte or the end. The mode changes
// after the escape, so that a MIME word holds it.
template <typename Put>
inline void jconv_leave_kanji(int* mode, int ascii_final, Put put) {
  if (*mode != 0 && *mode != 8) {
    put(ESC);
    put('(');
    put(ascii_final);
    *mode = 0;
  }
}

// Enters the kanji shift first where needed (the mode changes before the
// escape for the same reason); a pair outside the table leaves the escape
// alone.
template <typename Put>
inline void jconv_write_jis(int first, int second, int* mode, int kanji_final,
                            int ascii_final, Put put) {
  if (first == 0) {
    jconv_leave_kanji(mode, ascii_final, put);
    put(second);
  } else if (first == 8) {
    *mode = 8;
    put(second | 0x80);
  } else {
    if (*mode != 1) {
      *mode = 1;
      put(ESC);
      put('$');
      put(kanji_final);
    }
    if (jconv_in_jis_range(first) && jconv_in_jis_range(second)) {
      put(first);
      put(second);
    }
  }
}

// A JIS pair without its cell comes out as C0 80.
template <typename Put>
inline void jconv_write_utf8(int first, int second, int* mode, Put put) {
  if (first == 0) {
    *mode = 0;
    put(second);
  } else if (first == 8) {
    *mode = 8;
    put(second | 0x80);
  } else {
    *mode = 12;
    unsigned u = jis_to_unicode(first & 0x7F, second & 0x7F);
    if (u >= 1 && u <= 0x7F) {
      put(static_cast<int>(u));
    } else if (u < 0x800) {
      put(0xC0 | (u >> 6));
      put(0x80 | (u & 0x3F));
    } else {
      put(0xE0 | (u >> 12));
      put(0x80 | ((u >> 6) & 0x3F));
      put(0x80 | (u & 0x3F));
    }
  }
}

#endif
