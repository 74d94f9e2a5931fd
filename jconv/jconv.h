// The Japanese character-code converter: Shift_JIS, EUC-JP, ISO-2022-JP,
// UTF-8, UTF-16 and MIME encoded words, driven by option letters. One
// conversion runs at a time, under the converter lock.
#ifndef JCONV_JCONV_H
#define JCONV_JCONV_H

#include <stddef.h>

#include "text/text.h"

enum {
  JCONV_OK = 0,
  JCONV_OVERFLOW = -1,
  JCONV_INTERNAL = -2,
  JCONV_STOPPED = -3
};

// Asked after every JCONV_STOP_CHECK_BYTES of input: true gives the
// conversion up, so a long one does not hold the converter lock past a
// stop of its caller's. nullptr runs every conversion to its end.
typedef bool (*jconv_stop_fn)();
const size_t JCONV_STOP_CHECK_BYTES = size_t{1} << 20;

// Converts the input_len bytes at input (0x00 bytes are data in every code)
// into output, which has room for capacity bytes: at most capacity - 1
// bytes are stored and a NUL after them (nothing at all with capacity 0);
// *stored receives their count. *needed, when given, receives the count the
// whole output takes, so a cut output can be converted again into a buffer
// that fits. JCONV_OVERFLOW when the output was cut, JCONV_INTERNAL when a
// stage was called that the options never set (the output stands),
// JCONV_STOPPED when stop said so (the input read so far stands converted).
int jconv_convert(const char* input, size_t input_len, char* output,
                  size_t capacity, const char* options, size_t* stored,
                  size_t* needed = nullptr, jconv_stop_fn stop = nullptr);

// The whole conversion of text as a new text; never cut. A result longer
// than TEXT_MAX_LEN is refused like any text growth: the empty text, with
// this thread's refusal mark set. A conversion that stop gave up is the
// empty text too.
CText jconv_text(const CText* text, const char* options,
                 jconv_stop_fn stop = nullptr);

#endif
