// Input-code detection: three byte-syntax watchers (EUC-JP, Shift_JIS,
// UTF-8) and the rule that settles or reopens the guess. The hold buffer
// that waits for the guess is the main loop's.
#include "jconv/jconv_internal.h"

namespace {

// Score 8 marks a detector as eliminated and 0 as one that just completed a character;
// jconv_undecided_decoder picks the lowest score.
void rate_char(jconv_detector* d, bool eliminated) {
  d->score = eliminated ? 8 : 0;
}

void clear(jconv_detector* d) {
  d->state = 0;
  d->score = 0;
  d->count = 0;
}

// Marks the detector dead until revived_or_dead clears it. If its decoder is the one in use while
// guessing, settled drops to 0, so the guess reopens and the main loop holds bytes again.
void eliminate(jconv_detector* d) {
  d->state = -1;
  d->bytes[0] = -1;
  rate_char(d, true);
  if (jconv.decoder == d->decoder && jconv.input_code == IN_GUESS)
    jconv.settled = 0;
}

void complete(jconv_detector* d) {
  rate_char(d, false);
  clear(d);
}

void hold_byte(jconv_detector* d, int byte) {
  // Only the first three bytes are kept, but count keeps growing, because feed_utf8 compares count
  // with its state.
  if (d->count < 3) d->bytes[d->count] = byte;
  d->count++;
}

// An eliminated detector comes back at ASCII once the guess stands.
bool revived_or_dead(jconv_detector* d, int byte) {
  if (d->state != -1) return false;
  // Returns true for the reviving byte too, so that byte is not examined; at state 0 an ASCII byte
  // would be ignored anyway.
  if (byte < 0x80 && jconv.settled != 0) clear(d);
  return true;
}

void feed_euc(jconv_detector* d, int b) {
  if (revived_or_dead(d, b)) return;
  if (d->state == 0) {
    if (b < 0x80) return;
    if (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) {
      hold_byte(d, b);
      d->state = 1;
    } else {
      eliminate(d);
    }
  } else if (b >= 0xA1 && b <= 0xFE) {
    complete(d);
  } else {
    eliminate(d);
  }
}

void feed_sjis(jconv_detector* d, int b) {
  if (revived_or_dead(d, b)) return;
  if (d->state == 0) {
    if (b < 0x80) return;
    if (b >= 0xA1 && b <= 0xDF) {
      complete(d);
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) {
      hold_byte(d, b);
      d->state = 1;
    } else {
      eliminate(d);
    }
  } else if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFD)) {
    complete(d);
  } else {
    eliminate(d);
  }
}

// Whether the table maps the character does not matter: mapped or not,
// it is well-formed UTF-8.
void feed_utf8(jconv_detector* d, int b) {
  if (revived_or_dead(d, b)) return;
  if (d->state == 0) {
    if (b < 0x80) return;
    if (b >= 0xC0 && b <= 0xDF) {
      hold_byte(d, b);
      d->state = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      hold_byte(d, b);
      d->state = 2;
    } else {
      eliminate(d);
    }
  } else if (b >= 0x80 && b <= 0xBF) {
    hold_byte(d, b);
    // count includes the lead byte: after E3 (state 2) and two continuation bytes, count is 3 > 2,
    // so the character completes.
    if (d->count > d->state) complete(d);
  } else {
    eliminate(d);
  }
}

}  // namespace

void jconv_clear_detectors() {
  static const jconv_detector table[JCONV_DETECTORS] = {
      {"EUC-JP", 0, 0, 0, {0, 0, 0}, feed_euc, jconv_in_euc},
      {"Shift_JIS", 0, 0, 0, {0, 0, 0}, feed_sjis, jconv_in_sjis},
      {"UTF-8", 0, 0, 0, {0, 0, 0}, feed_utf8, jconv_in_utf8},
  };
  // Copying from the table resets every detector to state 0 at the start of each conversion.
  for (int i = 0; i < JCONV_DETECTORS; i++) jconv.detectors[i] = table[i];
}

void jconv_feed_all(int byte) {
  jconv_detector* d = jconv.detectors;
  for (int i = 0; i < JCONV_DETECTORS; i++) d[i].feed(&d[i], byte);
  int between = 0, alive = -1;
  for (int i = 0; i < JCONV_DETECTORS; i++) {
    // Nothing is decided while any detector is inside a character.
    if (d[i].state > 0) return;
    if (d[i].state == 0) {
      between++;
      alive = i;
    }
  }
  // Exactly one live detector settles the guess. For example, 0x81 eliminates EUC-JP and UTF-8,
  // and 0x40 then completes Shift_JIS.
  if (between == 1) {
    jconv.settled = 1;
    if (jconv.input_code == IN_GUESS) jconv.decoder = d[alive].decoder;
  } else if (between == 0 && byte < 0x80) {
    // When every detector is eliminated, an ASCII byte restarts all three from state 0.
    for (int i = 0; i < JCONV_DETECTORS; i++) clear(&d[i]);
  }
}

jconv_decoder_fn jconv_undecided_decoder() {
  const jconv_detector* best = &jconv.detectors[0];
  // Strict less-than keeps the earlier entry on a tie, so EUC-JP wins when scores are equal.
  for (int i = 1; i < JCONV_DETECTORS; i++)
    if (jconv.detectors[i].score < best->score) best = &jconv.detectors[i];
  return best->decoder;
}
