// Output side: half-width katakana widening, ROT13/ROT47, line ends and
// header folding, then the five encoders writing to the byte sink. MIME
// encoding behind the sink is in mime.cc.
#include "jconv/codes_inline.h"

namespace {

inline void put(int byte) { jconv.sink(byte); }

// A pair Shift_JIS or EUC-JP cannot write may mean the guess was wrong.
void cannot_write() {
  if (jconv.input_code == IN_GUESS) jconv.settled = 0;
}

inline void pass_jis(jconv_stage_fn next, unsigned jis) {
  next(static_cast<int>(jis >> 8), static_cast<int>(jis & 0xFF));
}

inline int rot13(int c) {
  if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm')) return c + 13;
  if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z')) return c - 13;
  return c;
}

inline int rot47(int c) {
  if (c >= 0x21 && c <= 0x4F) return c + 47;
  if (c >= 0x50 && c <= 0x7E) return c - 47;
  return c;
}

void put_line_end() {
  jconv_stage_fn next = jconv.line_end_next;
  if (jconv.line_end == 'w') {
    next(0, '\r');
    next(0, '\n');
  } else {
    next(0, jconv.line_end == 'm' ? '\r' : '\n');
  }
}

}  // namespace

void jconv_out_sjis(int first, int second) {
  if (first == JCONV_END)
    put(JCONV_END);
  else if (!jconv_write_sjis(first, second, &jconv.output_mode, put))
    cannot_write();
}

void jconv_out_euc(int first, int second) {
  if (first == JCONV_END)
    put(JCONV_END);
  else if (!jconv_write_euc(first, second, &jconv.output_mode, put))
    cannot_write();
}

void jconv_out_jis(int first, int second) {
  if (first == JCONV_END) {
    jconv_leave_kanji(&jconv.output_mode, jconv.ascii_final, put);
    put(JCONV_END);
  } else {
    jconv_write_jis(first, second, &jconv.output_mode, jconv.kanji_final,
                    jconv.ascii_final, put);
  }
}

void jconv_out_utf8(int first, int second) {
  if (first == JCONV_END)
    put(JCONV_END);
  else
    jconv_write_utf8(first, second, &jconv.output_mode, put);
}

// Leaves the output mode alone: no MIME charset names UTF-16.
void jconv_out_utf16(int first, int second) {
  if (jconv.bom == 2) {
    put(0xFE);
    put(0xFF);
    jconv.bom = 1;
  }
  if (first == JCONV_END) {
    put(JCONV_END);
  } else if (first == 0) {
    put(0);
    put(second);
  } else if (first == 8) {
    put(0);
    put(second | 0x80);
  } else {
    unsigned u = jis_to_unicode(first & 0x7F, second & 0x7F);
    put(static_cast<int>(u >> 8));
    put(static_cast<int>(u & 0xFF));
  }
}

void jconv_kana_wide(int first, int second) {
  jconv_stage_fn next = jconv.kana_next;
  if (jconv.pending_kana >= 0) {
    int k = jconv.pending_kana - 0x20;
    jconv.pending_kana = -1;
    if (first == 2 && second == 0x5E && kana_voiced_table[k]) {
      pass_jis(next, kana_voiced_table[k]);
      return;
    }
    if (first == 2 && second == 0x5F && kana_semi_voiced_table[k]) {
      pass_jis(next, kana_semi_voiced_table[k]);
      return;
    }
    pass_jis(next, kana_wide_table[k]);
  }
  if (first != 2) {
    next(first, second);
    return;
  }
  // Values outside the half-width katakana (from shifts and escapes of
  // odd input) have no wide form and are dropped.
  if (second < 0x20 || second > 0x5F) return;
  int k = second - 0x20;
  if (kana_voiced_table[k] || kana_semi_voiced_table[k])
    jconv.pending_kana = second;
  else
    pass_jis(next, kana_wide_table[k]);
}

void jconv_rotate(int first, int second) {
  jconv_stage_fn next = jconv.rotate_next;
  if (first == JCONV_END)
    next(first, second);
  else if (first == 0 || first == 8)
    next(first, rot13(second));
  else
    next(rot47(first), rot47(second));
}

void jconv_line_end(int first, int second) {
  jconv_stage_fn next = jconv.line_end_next;
  if (jconv.pending_cr) {
    jconv.pending_cr = false;
    put_line_end();
    if (first == 0 && second == '\n') return;  // CR LF is one line end
  }
  if (first != 0) {
    next(first, second);
  } else if (second == '\r') {
    jconv.pending_cr = true;
  } else if (second == '\n') {
    put_line_end();
  } else if (!(second == 0x1A && jconv.line_end == 'u')) {
    next(first, second);
  }
}

void jconv_fold_header(int first, int second) {
  jconv_stage_fn encoder = jconv.fold_next;
  bool word_open = jconv.menc_state != 0;
  if (jconv.column > 50 && !word_open && first == 0 && second == ' ') {
    put('\n');
  } else if (jconv.column > 66 && word_open) {
    encoder(JCONV_END, 0);
    // The fold lies between two words: after a Shift_JIS, EUC-JP or UTF-8
    // character the output mode would put the LF and TAB into a new word.
    int mode = jconv.output_mode;
    jconv.output_mode = 0;
    put('\n');
    put('\t');
    jconv.output_mode = mode;
    jconv.column += 7;
  }
  encoder(first, second);
}
