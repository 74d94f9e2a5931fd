// MIME encoded words: decoding as a byte source under the main loop
// (strict with a look-ahead check, loose, or the whole input as one
// stream), and encoding as a byte sink behind the output encoder.
#include <string.h>

#include "jconv/jconv_internal.h"

namespace {

const char BASE64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct mime_prefix {
  const char* text;
  int output_mode;
  int encoding;
};

// Tried in this order when decoding; picked by the output mode when
// encoding (mode 2 is set by no encoder, so that row only decodes).
const mime_prefix PREFIXES[] = {
    {"=?EUC-JP?B?", 10, 'B'},     {"=?SHIFT_JIS?B?", 11, 'B'},
    {"=?ISO-8859-1?Q?", 8, 'Q'},  {"=?ISO-2022-JP?B?", 1, 'B'},
    {"=?ISO-2022-JP?Q?", 2, 'Q'}, {"=?UTF-8?B?", 12, 'B'},
};
const int PREFIX_MAX = 17;
// A loose charset name of this many characters is too long.
const int LOOSE_NAME_LIMIT = 17;
// After a name one shorter than the limit, the header has no room left for
// its closing "?": the byte in its place is taken without a look.
const int LOOSE_NAME_FULL = LOOSE_NAME_LIMIT - 1;
// Indices start here so that a step back below the first byte stays
// above zero.
const size_t RING_START = JCONV_RING_SIZE;

inline unsigned char& ring_at(size_t i) {
  return jconv.ring[i % JCONV_RING_SIZE];
}

inline void ring_put(size_t* index, int byte) {
  ring_at((*index)++) = static_cast<unsigned char>(byte);
}

inline bool whole() { return jconv.mdec_active == 7; }

// ---- decoding ------------------------------------------------------------

// Past the copied word the look-ahead layer reads on from the under-source,
// which the copy left just behind it.
int peek_getc() {
  if (jconv.mdec_active == 0 && jconv.ring_ahead < jconv.ring_limit)
    return ring_at(jconv.ring_ahead++);
  jconv.peek_from_under = true;
  return jconv.under_source();
}

void peek_ungetc() {
  if (jconv.mdec_active == 0 && !jconv.peek_from_under)
    jconv.ring_ahead--;
  else
    jconv.under_step_back();
}

// The layer under jconv_mime_getc.
int below() {
  return jconv.mdec_lookahead ? peek_getc() : jconv.under_source();
}

void below_back() {
  if (jconv.mdec_lookahead)
    peek_ungetc();
  else
    jconv.under_step_back();
}

void install(bool lookahead) {
  if (jconv.source != jconv_mime_getc) {
    jconv.under_source = jconv.source;
    jconv.under_step_back = jconv.step_back;
    jconv.source = jconv_mime_getc;
    jconv.step_back = jconv_mime_ungetc;
  }
  jconv.mdec_lookahead = lookahead;
}

void restore() {
  jconv.mdec_state = 0;
  jconv.source = jconv.under_source;
  jconv.step_back = jconv.under_step_back;
  jconv.mdec_lookahead = false;
}

// A word ended at "?=": the spaces between it and the next word go too.
int end_word() {
  jconv.input_shift = 0;
  restore();
  int c;
  do {
    c = jconv.source();
  } while (c == ' ');
  return c;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

int base64_value(int b) {
  if (b >= 0x41 && b <= 0x5A) return b - 0x41;
  if (b > 0x5A) return b - 0x47;
  if (b >= 0x30 && b <= 0x40) return b + 4;
  if (b == '+') return 62;
  return 63;
}

int decode_q() {
  int c = below();
  for (;;) {
    if (c < 0) return -1;
    if (c == '_') return ' ';
    if (c == '?') {
      int d = below();
      if (d < 0) return -1;  // the end of the input ends even a lone "?"
      if (d == '=' && !whole()) return end_word();
      below_back();
      return '?';
    }
    if (c != '=') return c;
    int d = below();
    if (d < 0) return -1;
    if (d < 0x20) {  // a soft line break
      do {
        d = below();
      } while (d >= 0 && d <= 0x20);
      c = d;
      continue;
    }
    if (d == ' ') {
      // The byte after "= " goes with it; without one the input has ended.
      if (below() < 0) return -1;
      return ' ';
    }
    int e = below();
    if (e < 0) return -1;
    return hex_value(d) << 4 | hex_value(e);
  }
}

// One of the three characters after the first of a group; a blank ends a
// strict word (the blank is answered), loose decoding skips it.
// Sets *answer and returns false when the group is not complete.
bool group_char(int* out, int* answer) {
  int c = below();
  if (jconv.mime_decoding == 'N') {
    while (c >= 0 && c <= 0x20) c = below();
  } else if (c >= 0 && c <= 0x20) {
    if (!whole()) {
      jconv.input_shift = 0;
      restore();
    }
    *answer = c;
    return false;
  }
  if (c < 0) {
    *answer = -1;
    return false;
  }
  *out = c;
  return true;
}

int decode_b() {
  int keep = whole() ? 'B' : 0;
  jconv.mdec_state = keep;
  int w = below();
  while (w >= 0 && w <= 0x20) w = below();
  if (w < 0) return -1;
  int x, y, z, answer;
  if (!group_char(&x, &answer)) return answer;
  if (w == '?' && x == '=' && !whole()) return end_word();
  jconv.mdec_state = 'B';
  if (x == '=') return w;
  if (!group_char(&y, &answer)) return answer;
  if (!group_char(&z, &answer)) return answer;
  int vw = base64_value(w), vx = base64_value(x), vy = base64_value(y),
      vz = base64_value(z);
  size_t first = jconv.ring_end;
  ring_put(&jconv.ring_end, ((vw << 2) | (vx >> 4)) & 0xFF);
  if (y != '=') ring_put(&jconv.ring_end, ((vx << 4) | (vy >> 2)) & 0xFF);
  if (z != '=') ring_put(&jconv.ring_end, ((vy << 6) | vz) & 0xFF);
  jconv.ring_read = first + 1;
  return ring_at(first);
}

bool is_lookahead_char(int c, int before) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9'))
    return true;
  return c == '+' || c == '/' || c == '?' || (c == '=' && before != '?');
}

// A strict B word is first copied into the ring up to its "?="; one that
// holds another byte, or runs past the ring, is delivered unchanged.
void lookahead_b(const char* prefix) {
  size_t start = jconv.ring_read;
  jconv.ring_ahead = start;
  jconv.ring_end = start;
  for (const char* p = prefix; *p; p++) ring_put(&jconv.ring_ahead, *p);
  size_t text_start = jconv.ring_ahead;
  int before = 0;
  for (;;) {
    if (jconv.ring_ahead - start >= static_cast<size_t>(JCONV_RING_SIZE))
      break;  // the byte that does not fit was never read
    int c = jconv.source();
    if (c < 0) break;
    ring_put(&jconv.ring_ahead, c);
    if (c == '=' && before == '?') {
      jconv.ring_limit = jconv.ring_ahead;
      jconv.peek_from_under = false;
      jconv.ring_ahead = text_start;
      jconv.mdec_state = 'B';
      install(true);
      return;
    }
    if (!is_lookahead_char(c, before)) break;
    before = c;
  }
  jconv.ring_end = jconv.ring_ahead;
  jconv.mdec_state = 1;
  install(true);
}

bool is_name_char(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ' ' ||
         c == '\r' || c == '\n';
}

inline int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// ---- encoding ------------------------------------------------------------

void out(int byte) { jconv.mime_next(byte); }

void out_counted(int byte) {
  out(byte);
  jconv.column++;
}

void encode_byte(int b) {
  switch (jconv.menc_state) {
    case 'B':
      out_counted(BASE64[b >> 2]);
      jconv.menc_kept = b;
      jconv.menc_state = 2;
      break;
    case 2:
      out_counted(BASE64[((jconv.menc_kept & 3) << 4) | (b >> 4)]);
      jconv.menc_kept = b;
      jconv.menc_state = 1;
      break;
    case 1:
      out_counted(BASE64[((jconv.menc_kept & 0x0F) << 2) | (b >> 6)]);
      out_counted(BASE64[b & 0x3F]);
      jconv.menc_state = 'B';
      break;
    case 'Q':
      if (b < 0x7F) {
        out(b);
      } else {
        static const char HEX[] = "0123456789ABCDEF";
        out('=');
        out(HEX[b >> 4]);
        out(HEX[b & 0x0F]);
      }
      break;
    default:
      break;
  }
}

void flush_group() {
  if (jconv.menc_state == 2) {
    out_counted(BASE64[(jconv.menc_kept & 3) << 4]);
    out_counted('=');
    out_counted('=');
    jconv.menc_state = 'B';
  } else if (jconv.menc_state == 1) {
    out_counted(BASE64[(jconv.menc_kept & 0x0F) << 2]);
    out_counted('=');
    jconv.menc_state = 'B';
  }
}

void close_word() {
  flush_group();
  if (jconv.menc_state != 0) {
    out_counted('?');
    out_counted('=');
    out_counted(' ');
    jconv.menc_state = 0;
  }
}

// The prefix for the kind of character written last. Single bytes of 0x80
// or more written as themselves, and UTF-16 output, set no mode of the
// table: they take the charset of the encoder in use, so that the byte is
// still encoded rather than lost.
const mime_prefix* prefix_for_output() {
  int mode = jconv.output_mode;
  if (mode != 1 && mode != 8 && mode != 10 && mode != 11 && mode != 12) {
    if (jconv.encoder == jconv_out_euc)
      mode = 10;
    else if (jconv.encoder == jconv_out_jis)
      mode = 1;
    else if (jconv.encoder == jconv_out_sjis)
      mode = 11;
    else
      mode = 12;
  }
  for (const mime_prefix& p : PREFIXES)
    if (p.output_mode == mode) return &p;
  return &PREFIXES[0];
}

void open_word() {
  const mime_prefix* p = prefix_for_output();
  for (const char* s = p->text; *s; s++) out_counted(*s);
  jconv.menc_state = p->encoding;
}

void header_putc(int b) {
  if (b < 0) {
    close_word();
    out(b);
    return;
  }
  if (b == '\n') jconv.column = 0;
  if (b >= 0x80 || (jconv.output_mode != 0 && jconv.output_mode != 8)) {
    if (jconv.menc_state == 0) open_word();
    encode_byte(b);
    return;
  }
  if (jconv.menc_state == 'Q') {
    if (b <= 0x20) {
      out_counted('?');
      out_counted('=');
      out_counted(' ');
      jconv.menc_state = 0;
    }
    out(b);
  } else if (jconv.menc_state == 'B' && b == ' ') {
    encode_byte(b);
  } else {
    close_word();
    out_counted(b);
  }
}

void body_putc(int b) {
  if (jconv.column > 71) {
    out('\n');
    jconv.column = 0;
  }
  if (b < 0) {
    flush_group();
    out(b);
    return;
  }
  encode_byte(b);
}

}  // namespace

void jconv_mime_reset() {
  jconv.ring_read = jconv.ring_end = jconv.ring_ahead = RING_START;
  jconv.mdec_state = 0;
  jconv.mdec_active = 0;
  jconv.mdec_lookahead = false;
  jconv.mdec_last = -1;
  jconv.menc_state = 0;
  jconv.column = 0;
}

void jconv_mime_install_whole() {
  install(false);
  jconv.mdec_state = jconv.mime_whole;
  jconv.mdec_active = 7;
}

int jconv_mime_open_strict() {
  char read[PREFIX_MAX + 1] = "=?";      // upper case, for comparing
  int raw[PREFIX_MAX + 1] = {'=', '?'};  // as read, for passing on
  int n = 2;
  const mime_prefix* match = nullptr;
  int last = '?';
  for (;;) {
    const mime_prefix* agrees = nullptr;
    int c = jconv.source();
    for (const mime_prefix& p : PREFIXES) {
      if (c >= 0 && strncmp(p.text, read, n) == 0 && p.text[n] == upper(c)) {
        agrees = &p;
        break;
      }
    }
    if (!agrees) {
      if (c >= 0) jconv.step_back();
      for (int i = 0; i < n; i++) jconv.out_head(0, raw[i]);
      return c;
    }
    raw[n] = c;
    read[n++] = static_cast<char>(upper(c));
    last = c;
    if (agrees->text[n] == '\0') {
      match = agrees;
      break;
    }
  }
  jconv.mdec_state = match->encoding;
  if (match->encoding == 'Q' || jconv.mdec_active != 0) {
    install(false);
    jconv.mdec_active = 1;
    return last;
  }
  lookahead_b(match->text);
  return 1;
}

int jconv_mime_open_loose() {
  size_t header_start = jconv.ring_end;
  ring_put(&jconv.ring_end, '=');
  ring_put(&jconv.ring_end, '?');
  int name_len = 0;
  int c;
  int step = 0;  // 0 name, 1 after "?", 2 after the letter
  int letter = 0;
  for (;;) {
    c = jconv.source();
    if (c < 0) break;
    if (step == 0 && c == '=') {
      jconv.step_back();
      break;
    }
    ring_put(&jconv.ring_end, c);
    if (step == 0 && is_name_char(c)) {
      if (++name_len >= LOOSE_NAME_LIMIT) break;
      continue;
    }
    if (step == 0 && c == '?') {
      step = 1;
      continue;
    }
    if (step == 1 && (upper(c) == 'B' || upper(c) == 'Q')) {
      letter = upper(c);
      step = 2;
      continue;
    }
    if (step == 2 && (c == '?' || name_len == LOOSE_NAME_FULL)) {
      jconv.ring_end = header_start;  // the header itself is not text
      jconv.mdec_state = letter;
      install(false);
      return c;
    }
    break;
  }
  jconv.mdec_state = 1;
  install(false);
  // The copied text still waits in the ring: the end of the input must not
  // end the main loop before it is delivered.
  return c < 0 ? 1 : c;
}

int jconv_mime_getc() {
  int c;
  if (jconv.ring_read != jconv.ring_end) {
    c = ring_at(jconv.ring_read++);
  } else if (jconv.mdec_state == 0 || jconv.mdec_state == 1) {
    restore();
    return jconv.source();
  } else if (jconv.mdec_state == 'Q') {
    c = decode_q();
  } else if (jconv.mdec_state == 'B') {
    c = decode_b();
  } else {
    jconv.mdec_state = 0;
    c = below();
  }
  // A step back puts the byte before the read index again; once the word
  // has ended, the under-source steps back itself.
  if (jconv.source == jconv_mime_getc) jconv.mdec_last = c;
  return c;
}

void jconv_mime_ungetc() {
  if (jconv.mdec_last < 0) return;
  jconv.ring_read--;
  ring_at(jconv.ring_read) = static_cast<unsigned char>(jconv.mdec_last);
  jconv.mdec_last = -1;
}

void jconv_mime_putc(int byte) {
  if (jconv.mime_encoding == MIME_ENC_HEADER)
    header_putc(byte);
  else
    body_putc(byte);
}
