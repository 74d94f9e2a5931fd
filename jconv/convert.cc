// Converter entry: the option letters, the chain of stages, the main loop
// with its escapes, shifts and hold buffer, and the bounded byte sink.
// Detection, decoders, encoders and MIME words are in their own files.
#include <stdint.h>
#include <string.h>

#include <mutex>

#include "jconv/codes_inline.h"
#include "jconv/jconv.h"
#include "jconv/jconv_internal.h"

jconv_state jconv;
bool jconv_direct_loop = true;
size_t jconv_stop_check_bytes = JCONV_STOP_CHECK_BYTES;

namespace {

std::mutex jconv_lock;

void set_read_end() {
  jconv.read_end = jconv.input_len;
  if (jconv.stop && jconv.input_len - jconv.input_pos > jconv_stop_check_bytes)
    jconv.read_end = jconv.input_pos + jconv_stop_check_bytes;
}

inline int next_byte() {
  if (jconv.source == jconv_getc) {
    if (jconv.input_pos >= jconv.read_end) return jconv_getc_checked();
    return jconv.input[jconv.input_pos++];
  }
  return jconv.source();
}

inline void feed(int c) {
  if (jconv.detecting && c >= 0) jconv_feed_all(c);
}

void reset_state() {
  memset(&jconv, 0, offsetof(jconv_state, ring));
  jconv.source = jconv_getc;
  jconv.step_back = jconv_ungetc;
  jconv.decoder = jconv_fail_decoder;
  jconv.out_head = jconv_fail_stage;
  jconv.encoder = jconv_out_sjis;
  jconv.kana_next = jconv_fail_stage;
  jconv.rotate_next = jconv_fail_stage;
  jconv.line_end_next = jconv_fail_stage;
  jconv.fold_next = jconv_fail_stage;
  jconv.sink = jconv_putc;
  jconv.mime_next = jconv_putc;
  jconv.mime_decoding = 'S';
  jconv.kanji_final = 'B';
  jconv.ascii_final = 'B';
  jconv.pending_kana = -1;
  jconv_mime_reset();
}

// Letters that take a second character consume it only when it is one of
// theirs; every other character is skipped.
void read_options(const char* o) {
  for (size_t i = 0; o[i]; i++) {
    char next = o[i + 1];
    switch (o[i]) {
      case 'E':
      case 'J':
        jconv.input_code = IN_EUC;
        break;
      case 'S':
        jconv.input_code = IN_SJIS;
        break;
      case 'W':
        jconv.input_code =
            (next == '1' && o[i + 2] == '6') ? IN_UTF16 : IN_UTF8;
        break;
      case 'l':
        jconv.input_code = IN_LATIN1;
        break;
      case 's':
        jconv.encoder = jconv_out_sjis;
        break;
      case 'e':
        jconv.encoder = jconv_out_euc;
        break;
      case 'j':
        jconv.encoder = jconv_out_jis;
        break;
      case 'w':
        if (next == '1' && o[i + 2] == '6') {
          jconv.encoder = jconv_out_utf16;
          i += 2;
          jconv.bom = 0;
          if (o[i + 1] == 'L') {
            jconv.bom = 2;
            i++;
          }
        } else {
          jconv.encoder = jconv_out_utf8;
        }
        break;
      case 'i':
        if (next == '@' || next == 'B') jconv.kanji_final = next, i++;
        break;
      case 'o':
        if (next == 'B' || next == 'J' || next == 'H')
          jconv.ascii_final = next, i++;
        break;
      case 'r':
        jconv.rot = true;
        break;
      case 'L':
        if (next == 'u' || next == 'm' || next == 'w')
          jconv.line_end = next, i++;
        break;
      case 'M':
        if (next == 'B' || next == 'Q') {
          jconv.mime_encoding = next;
          i++;
        } else {
          jconv.mime_encoding = MIME_ENC_HEADER;
        }
        break;
      case 'm':
        if (next == 'S' || next == 'N' || next == '0') {
          jconv.mime_decoding = next;
          i++;
        } else if (next == 'B' || next == 'Q') {
          jconv.mime_whole = next;
          i++;
        }
        break;
      default:
        break;
    }
  }
  jconv.latin1 = jconv.input_code == IN_LATIN1;
}

void build_chain() {
  jconv_stage_fn head = jconv.encoder;
  jconv.sink = jconv_putc;
  if (jconv.mime_encoding != MIME_ENC_OFF) {
    jconv.sink = jconv_mime_putc;
    jconv.mime_next = jconv_putc;
    // Body encoding is one stream: its state starts in it, never at 0.
    if (jconv.mime_encoding != MIME_ENC_HEADER)
      jconv.menc_state = jconv.mime_encoding;
    if (jconv.mime_encoding == MIME_ENC_HEADER) {
      jconv.fold_next = head;
      head = jconv_fold_header;
    }
  }
  if (jconv.line_end) {
    jconv.line_end_next = head;
    head = jconv_line_end;
  }
  if (jconv.rot) {
    jconv.rotate_next = head;
    head = jconv_rotate;
  }
  jconv.kana_next = head;
  jconv.out_head = jconv_kana_wide;
}

void choose_decoder() {
  switch (jconv.input_code) {
    case IN_SJIS:
      jconv.decoder = jconv_in_sjis;
      break;
    case IN_UTF8:
      jconv.decoder = jconv_in_utf8;
      break;
    case IN_UTF16:
      jconv.decoder = jconv_in_utf16;
      break;
    default:
      jconv.decoder = jconv_in_euc;
      break;
  }
  jconv.settled = jconv.input_code == IN_GUESS ? 0 : -1;
  // With the code fixed the guess can never reopen, so the detectors could
  // change nothing that shows.
  jconv.detecting = jconv.input_code == IN_GUESS;
}

void pass(int byte) { jconv.out_head(0, byte); }

// Sends a pair through the input shift: in the kanji shift it is a JIS
// pair already, in the kana shift a half-width katakana; otherwise the
// decoder groups it, with a third byte when it asks for one.
void emit(int first, int second) {
  if (jconv.input_shift == 1) {
    jconv.out_head(first, second);
    return;
  }
  if (jconv.input_shift == 2) {
    jconv.out_head(2, second);
    return;
  }
  if (jconv.decoder(first, second, 0) < 0) {
    int third = next_byte();
    if (third < 0) return;
    feed(third);
    jconv.decoder(first, second, third);
  }
}

// The hold buffer while the code is guessed: held bytes are replayed
// straight into the decoder once a guess settles, the buffer fills, an
// escape comes or the text ends. -1 when the text ended.
int hold_replay(int first, int c) {
  bool ended = false;
  jconv.hold[0] = static_cast<unsigned char>(first);
  jconv.hold[1] = static_cast<unsigned char>(c);
  jconv.hold_count = 2;
  while (jconv.settled == 0 && jconv.hold_count < JCONV_HOLD_SIZE) {
    int b = next_byte();
    if (b < 0) {
      ended = true;
      break;
    }
    if (b == ESC) {
      jconv.step_back();
      break;
    }
    feed(b);
    jconv.hold[jconv.hold_count++] = static_cast<unsigned char>(b);
  }
  if (jconv.settled == 0 && jconv.input_code == IN_GUESS)
    jconv.decoder = jconv_undecided_decoder();

  int i = 0;
  auto take = [&]() -> int {
    if (i < jconv.hold_count) return jconv.hold[i++];
    int b = next_byte();
    if (b < 0) {
      ended = true;
      return -1;
    }
    feed(b);
    return b;
  };
  while (i < jconv.hold_count) {
    int b = jconv.hold[i++];
    if (b < 0x80) {
      jconv.decoder(0, b, 0);
    } else if (jconv.decoder == jconv_in_sjis && b >= 0xA1 && b <= 0xDF) {
      jconv.decoder(2, b, 0);
    } else {
      int second = take();
      if (second < 0) break;  // a lone first byte at the end is dropped
      if (jconv.decoder(b, second, 0) < 0) {
        int third = take();
        if (third < 0) break;
        jconv.decoder(b, second, third);
      }
    }
  }
  return ended ? -1 : 0;
}

// After ESC. -1 when the text ended inside the sequence.
int escape() {
  int x = next_byte();
  if (x < 0) return -1;
  if (x == '$') {
    int y = next_byte();
    if (y < 0) return -1;
    if (y == '@' || y == 'B') {
      jconv.input_shift = 1;
      jconv.shift_out = false;
      return 0;
    }
    if (y == '(') {
      int z = next_byte();
      if (z < 0) return -1;
      if (z == '@' || z == 'B') {
        jconv.input_shift = 1;
        jconv.shift_out = false;
        return 0;
      }
      pass(ESC);
      pass('$');
      pass('(');
      pass(z);
      return 0;
    }
    pass(ESC);
    pass('$');
    pass(y);
    return 0;
  }
  if (x == '(') {
    int y = next_byte();
    if (y < 0) return -1;
    if (y == 'I') {
      jconv.input_shift = 2;
      jconv.shift_out = true;
    } else if (y == 'B' || y == 'J' || y == 'H') {
      jconv.input_shift = 0;
      jconv.shift_out = false;
    } else {
      pass(ESC);
      pass('(');
      emit(0, y);
    }
    return 0;
  }
  if (x == 'N' || x == 'n') {
    int y = next_byte();
    if (y < 0) return -1;
    if (y >= 0x20 && y <= 0xDF)
      emit(2, y);
    else
      emit(0, y);
    return 0;
  }
  pass(ESC);
  emit(0, x);
  return 0;
}

// The direct loop. While the text is plain (no escape, shift, MIME word or
// half-width katakana) and the options add no stage to the chain, the
// characters go from the input bytes to the output buffer through the same
// arithmetic as the chain, without its calls. It stops before the first
// byte it leaves to the main loop, at a pending katakana, and at read_end.
typedef void (*direct_fn)();

template <int IN, int OUT>
void direct_run() {
  const unsigned char* in = jconv.input;
  const size_t len = jconv.input_len;
  // Characters start before read_end; the main loop asks stop there.
  const size_t until = jconv.read_end;
  size_t pos = jconv.input_pos;
  char* out = jconv.output;
  size_t stored = jconv.stored, needed = jconv.needed;
  const size_t limit = jconv.capacity ? jconv.capacity - 1 : 0;
  bool overflow = false;
  int mode = jconv.output_mode;
  const int kanji_final = jconv.kanji_final, ascii_final = jconv.ascii_final;
  const bool mime_words = jconv.mime_decoding != '0';
  auto put = [&](int b) {
    needed++;
    if (stored >= limit)
      overflow = true;
    else
      out[stored++] = static_cast<char>(b);
  };
  auto write = [&](int first, int second) {
    if (OUT == 's')
      jconv_write_sjis(first, second, &mode, put);
    else if (OUT == 'e')
      jconv_write_euc(first, second, &mode, put);
    else if (OUT == 'j')
      jconv_write_jis(first, second, &mode, kanji_final, ascii_final, put);
    else
      jconv_write_utf8(first, second, &mode, put);
  };
  bool kana = false;
  int kana_value = 0;
  while (pos < until) {
    int c = in[pos];
    if (c < 0x80) {
      if (c == ESC || c == 0x0E || c == 0x0F || (c == '=' && mime_words)) break;
      pos++;
      write(0, c);
      continue;
    }
    if (IN == 'S' ? (c >= 0xA0 && c <= 0xDF) : c == 0x8E) break;
    if (pos + 1 >= len) break;
    int second = in[pos + 1];
    pos += 2;
    if (second < 0x40) continue;  // both dropped, as in the main loop
    int row, column;
    if (IN == 'S') {
      jconv_sjis_pair(c, second, &row, &column);
    } else if (IN == 'E') {
      row = c & 0x7F;
      column = second & 0x7F;
    } else {
      int r = jconv_utf8_lookup(c, second, 0, &row, &column);
      if (r < 0) {
        if (pos >= len) break;
        r = jconv_utf8_lookup(c, second, in[pos++], &row, &column);
      }
      if (r != 0) continue;
    }
    // A half-width katakana, from the table or from EUC-JP arithmetic on a
    // lead byte 0x82: the kana stage takes it, and the main loop after it.
    if (row == 2) {
      kana = true;
      kana_value = column;
      break;
    }
    write(row, column);
  }
  jconv.input_pos = pos;
  jconv.stored = stored;
  jconv.needed = needed;
  jconv.overflow = jconv.overflow || overflow;
  jconv.output_mode = mode;
  if (kana) jconv.out_head(2, kana_value);
}

template <int IN>
direct_fn direct_for_output() {
  if (jconv.encoder == jconv_out_sjis) return direct_run<IN, 's'>;
  if (jconv.encoder == jconv_out_euc) return direct_run<IN, 'e'>;
  if (jconv.encoder == jconv_out_jis) return direct_run<IN, 'j'>;
  if (jconv.encoder == jconv_out_utf8) return direct_run<IN, 'w'>;
  return nullptr;
}

// Only a fixed input code and a chain of the kana stage and the encoder.
direct_fn choose_direct() {
  if (!jconv_direct_loop) return nullptr;
  if (jconv.rot || jconv.line_end || jconv.mime_encoding != MIME_ENC_OFF)
    return nullptr;
  switch (jconv.input_code) {
    case IN_SJIS:
      return direct_for_output<'S'>();
    case IN_EUC:
      return direct_for_output<'E'>();
    case IN_UTF8:
      return direct_for_output<'W'>();
    default:
      return nullptr;
  }
}

void run() {
  build_chain();
  jconv.source = jconv_getc;
  jconv.step_back = jconv_ungetc;
  if (jconv.mime_decoding != '0' && jconv.mime_whole)
    jconv_mime_install_whole();
  choose_decoder();
  jconv_clear_detectors();
  jconv.input_shift = 0;
  jconv.output_mode = 0;
  jconv.shift_out = false;

  const direct_fn direct = choose_direct();
  int pending = -1;
  for (;;) {
    if (direct && pending < 0 && jconv.input_shift == 0 && !jconv.shift_out &&
        jconv.pending_kana < 0 && jconv.source == jconv_getc &&
        jconv.mdec_state == 0)
      direct();
    int c = next_byte();
    if (c < 0) break;
    feed(c);
    if (pending >= 0) {
      int f = pending;
      pending = -1;
      if (f >= 0x80) {
        if (jconv.settled == 0) {
          if (hold_replay(f, c) < 0) break;
        } else if (c >= 0x40) {
          emit(f, c);
        }
      } else if (c >= 0x21 && c <= 0x7E) {
        emit(f, c);
      }
      continue;
    }
    if (jconv.decoder == jconv_in_utf16) {
      emit(c, next_byte());
      continue;
    }
    if (c >= 0x80) {
      if (jconv.latin1) {
        emit(8, c - 0x80);
      } else if (jconv.settled == 0) {
        pending = c;
      } else if (jconv.decoder == jconv_in_sjis) {
        if (c >= 0xA0 && c <= 0xDF)
          emit(2, c - 0x80);
        else
          pending = c;
      } else if (c == 0x8E) {
        int d = next_byte();
        if (d < 0) break;
        feed(d);
        if (d >= 0xA0 && d <= 0xDF) emit(2, d - 0x80);
      } else {
        pending = c;
      }
    } else if (c >= 0x21) {
      if (c == 0x7F) {
        emit(0, 0x7F);
      } else if (jconv.shift_out) {
        if (jconv.latin1)
          emit(8, c);
        else if (c <= 0x5F)
          emit(2, c);
      } else if (jconv.input_shift == 1) {
        pending = c;
      } else if (c == '=' && jconv.mime_decoding != '0' &&
                 jconv.mdec_state == 0) {
        int d = next_byte();
        if (d < 0) {
          pass('=');
          break;
        }
        if (d == '?') {
          int r = jconv.mime_decoding == 'N' ? jconv_mime_open_loose()
                                             : jconv_mime_open_strict();
          if (r < 0) break;
        } else {
          pass('=');
          jconv.step_back();
        }
      } else {
        emit(0, c);
      }
    } else if (c == 0x0F) {
      jconv.shift_out = false;
    } else if (c == 0x0E) {
      jconv.shift_out = true;
    } else if (c == ESC) {
      if (escape() < 0) break;
    } else {
      emit(0, c);
    }
  }
  jconv.decoder(JCONV_END, 0, 0);
}

}  // namespace

int jconv_getc() {
  if (jconv.input_pos >= jconv.read_end) return jconv_getc_checked();
  return jconv.input[jconv.input_pos++];
}

int jconv_getc_checked() {
  if (jconv.input_pos >= jconv.input_len) return -1;
  if (jconv.stop && jconv.stop()) {
    jconv.stopped = true;
    jconv.input_len = jconv.input_pos;
    jconv.read_end = jconv.input_pos;
    return -1;
  }
  set_read_end();
  return jconv.input[jconv.input_pos++];
}

void jconv_ungetc() {
  if (jconv.input_pos > 0) jconv.input_pos--;
}

// Full is tested before the end marker, so an output of exactly
// capacity - 1 bytes reports a cut too; *needed tells the two apart.
void jconv_putc(int byte) {
  if (byte >= 0) jconv.needed++;
  if (jconv.capacity == 0 || jconv.stored >= jconv.capacity - 1) {
    jconv.overflow = true;
    return;
  }
  if (byte >= 0) jconv.output[jconv.stored++] = static_cast<char>(byte);
}

void jconv_fail_stage(int, int) { jconv.internal_error = true; }

int jconv_fail_decoder(int, int, int) {
  jconv.internal_error = true;
  return -1;
}

int jconv_convert(const char* input, size_t input_len, char* output,
                  size_t capacity, const char* options, size_t* stored,
                  size_t* needed, jconv_stop_fn stop) {
  std::lock_guard<std::mutex> hold(jconv_lock);
  reset_state();
  jconv.input = reinterpret_cast<const unsigned char*>(input);
  jconv.input_len = input ? input_len : 0;
  jconv.output = output;
  jconv.capacity = output ? capacity : 0;
  jconv.stop = stop;
  set_read_end();
  read_options(options ? options : "");
  run();
  if (jconv.capacity > 0) jconv.output[jconv.stored] = '\0';
  if (stored) *stored = jconv.stored;
  if (needed) *needed = jconv.needed;
  if (jconv.stopped) return JCONV_STOPPED;
  if (jconv.overflow) return JCONV_OVERFLOW;
  if (jconv.internal_error) return JCONV_INTERNAL;
  return JCONV_OK;
}

CText jconv_text(const CText* text, const char* options, jconv_stop_fn stop) {
  const size_t in_len = text->len > 0 ? static_cast<size_t>(text->len) : 0;
  const size_t max_capacity = static_cast<size_t>(TEXT_MAX_LEN) + 1;
  size_t capacity = in_len * 3 + 16;
  if (capacity > max_capacity) capacity = max_capacity;
  // A first guess, then the exact size the first pass measured: the second
  // pass always fits, so a result is never cut.
  for (int pass = 0; pass < 2; pass++) {
    CText out;
    // Room for capacity - 1 bytes and the NUL; a refused size marks itself.
    if (out.reserve(static_cast<int64_t>(capacity) - 1) != 0) return CText();
    size_t stored = 0, needed = 0;
    int r = jconv_convert(text->buf, in_len, out.buf, capacity, options,
                          &stored, &needed, stop);
    if (r == JCONV_STOPPED) return CText();
    if (r != JCONV_OVERFLOW || needed < capacity) {
      out.len = static_cast<int32_t>(stored);
      return out;
    }
    if (needed > static_cast<size_t>(TEXT_MAX_LEN)) {
      mark_text_refused();  // too long for a text, and never cut
      return CText();
    }
    capacity = needed + 1;
  }
  return CText();
}
