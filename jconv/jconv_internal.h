// The converter's state and the stages that the files of jconv/ share.
// The state is one record, reset by every conversion and used only under
// the converter lock; the stages are plain functions set into its slots.
#ifndef JCONV_JCONV_INTERNAL_H
#define JCONV_JCONV_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "jconv/jconv.h"

// A character pair (first, second): (0, c) a single byte, (row, column) a
// JIS X 0208 character, (2, c) a half-width katakana, (8, c) the 8-bit byte
// c + 0x80, (-1, 0) the end of the text.
typedef int (*jconv_decoder_fn)(int first, int second, int third);
typedef void (*jconv_stage_fn)(int first, int second);
typedef int (*jconv_source_fn)();
typedef void (*jconv_step_back_fn)();
typedef void (*jconv_sink_fn)(int byte);

const int JCONV_END = -1;
const int JCONV_HOLD_SIZE = 2048;
const int JCONV_RING_SIZE = 1024;
const int ESC = 0x1B;

struct jconv_detector {
  const char* name;
  int32_t state;  // -1 eliminated, 0 between characters, 1 or 2 inside one
  int32_t score;  // 0 alive, 8 eliminated
  int32_t count;
  int32_t bytes[3];
  void (*feed)(jconv_detector* d, int byte);
  jconv_decoder_fn decoder;
};
const int JCONV_DETECTORS = 3;

// Input codes an option letter can fix; 0 when the code is guessed.
enum {
  IN_GUESS = 0,
  IN_EUC = 'E',
  IN_SJIS = 'S',
  IN_UTF8 = 'W',
  IN_UTF16 = 16,
  IN_LATIN1 = 'l'
};
// MIME encoding modes.
enum { MIME_ENC_OFF = 0, MIME_ENC_HEADER = 'M' };

struct jconv_state {
  const unsigned char* input;
  size_t input_len;
  size_t input_pos;
  // Reads stop here to ask stop: the input's end, or the next check before
  // it. A stop makes the input end where it was read to.
  size_t read_end;
  jconv_stop_fn stop;
  bool stopped;
  char* output;
  size_t capacity;
  size_t stored;
  size_t needed;  // every byte the sink was given, stored or not
  bool overflow;
  bool internal_error;

  jconv_source_fn source;
  jconv_step_back_fn step_back;
  jconv_decoder_fn decoder;
  jconv_stage_fn out_head;
  jconv_stage_fn encoder;
  jconv_stage_fn kana_next;
  jconv_stage_fn rotate_next;
  jconv_stage_fn line_end_next;
  jconv_stage_fn fold_next;
  jconv_sink_fn sink;
  jconv_sink_fn mime_next;

  // options
  int input_code;
  bool latin1;
  int mime_decoding;  // 'S' strict, 'N' loose, '0' off
  int mime_whole;     // 0, 'B' or 'Q': the whole input is one stream
  int mime_encoding;  // MIME_ENC_OFF, MIME_ENC_HEADER, 'B' or 'Q' (body)
  int line_end;       // 0, 'u', 'm' or 'w'
  bool rot;
  int bom;  // 0 none, 2 still to write, 1 written
  int kanji_final;
  int ascii_final;

  int settled;      // 0 guessing, 1 detection settled, -1 fixed by an option
  int input_shift;  // 0 ASCII, 1 kanji, 2 kana
  bool shift_out;
  bool utf16_little;
  int output_mode;  // 0, 1, 8, 10, 11 or 12: what an encoder wrote last
  int column;

  bool pending_cr;
  int pending_kana;  // -1 for none

  int menc_state;  // 0, 'B', 2, 1 or 'Q'
  int menc_kept;

  int mdec_state;       // 0, 1 (replay), 'B' or 'Q'
  int mdec_active;      // 0, 1, or 7 for whole-input decoding
  bool mdec_lookahead;  // the look-ahead layer sits under jconv_mime_getc
  int mdec_last;        // the byte jconv_mime_getc answered last
  size_t ring_read, ring_end, ring_ahead;
  size_t ring_limit;     // the end of a copied strict B word
  bool peek_from_under;  // the look-ahead layer has read past that end
  jconv_source_fn under_source;
  jconv_step_back_fn under_step_back;

  jconv_detector detectors[JCONV_DETECTORS];
  bool detecting;  // fed only while no option fixed the input code
  int hold_count;

  // The buffers stay last: a reset clears everything before them only.
  unsigned char ring[JCONV_RING_SIZE];
  unsigned char hold[JCONV_HOLD_SIZE];
};

extern jconv_state jconv;
// The direct loop of plain text (on by default); the tests turn it off to
// compare it with the chain of stages, which must write the same bytes.
extern bool jconv_direct_loop;
// How often stop is asked (JCONV_STOP_CHECK_BYTES); the tests make it a
// few bytes, to ask it at every place of a short text.
extern size_t jconv_stop_check_bytes;

// convert.cc
int jconv_getc();
// jconv_getc at read_end: -1 at the input's end or a stop.
int jconv_getc_checked();
void jconv_ungetc();
void jconv_putc(int byte);
void jconv_fail_stage(int first, int second);
int jconv_fail_decoder(int first, int second, int third);

// detect.cc
void jconv_clear_detectors();
void jconv_feed_all(int byte);
// The decoder of the first detector still alive (EUC-JP when none is).
jconv_decoder_fn jconv_undecided_decoder();

// decode.cc
int jconv_in_sjis(int first, int second, int third);
int jconv_in_euc(int first, int second, int third);
int jconv_in_utf8(int first, int second, int third);
int jconv_in_utf16(int first, int second, int third);
// 0 with *row and *column set, -1 when a third byte is needed, 1 when the
// character has no entry.
int jconv_utf8_to_jis(int first, int second, int third, int* row, int* column);

// encode.cc
void jconv_out_sjis(int first, int second);
void jconv_out_euc(int first, int second);
void jconv_out_jis(int first, int second);
void jconv_out_utf8(int first, int second);
void jconv_out_utf16(int first, int second);
void jconv_kana_wide(int first, int second);
void jconv_rotate(int first, int second);
void jconv_line_end(int first, int second);
void jconv_fold_header(int first, int second);

// mime.cc
void jconv_mime_reset();
// Makes the whole input one base64 or Q stream (options mB, mQ).
void jconv_mime_install_whole();
int jconv_mime_open_strict();
int jconv_mime_open_loose();
int jconv_mime_getc();
void jconv_mime_ungetc();
void jconv_mime_putc(int byte);

#endif
