// Text helpers on CText and C buffers: trimming, HTML and URL escaping, line
// access, insertion, exchange, splitting and replacement. Files are elsewhere.
#include <string.h>

#include <utility>

#include "text/text.h"

// 16 bytes at a time where the machine has the instructions for it.
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define HTML_SCAN_WIDE 1
#else
#define HTML_SCAN_WIDE 0
#endif

namespace {

// Signed on purpose: bytes 0x80 and above count as blank too.
bool is_blank(char c) { return static_cast<signed char>(c) <= 32; }

CText bytes_text(const char* p, int n) {
  CText r;
  r.append_bytes(p, n);
  return r;
}

bool url_kept(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return c != 0 && strchr("!$()*,-.:;/?@[]^_`{}~", c) != nullptr;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // a stray byte reads as 0 rather than stopping the decode
}

struct LineSpan {
  int start;
  int n;  // without the CRs before the LF
};

// The next line from *pos among the first `end` bytes of b. Only LF-ended
// lines count unless with_tail: then the bytes after the last LF, without
// their trailing CRs, are one more line when any are left.
bool next_line(const char* b, int end, bool with_tail, int* pos,
               LineSpan* out) {
  if (*pos >= end) return false;
  const char* lf =
      static_cast<const char*>(memchr(b + *pos, '\n', end - *pos));
  if (!lf && !with_tail) return false;
  int stop = lf ? static_cast<int>(lf - b) : end;
  int e = stop;
  while (e > *pos && b[e - 1] == '\r') e--;
  out->start = *pos;
  out->n = e - *pos;
  *pos = lf ? stop + 1 : end;
  return lf || out->n > 0;
}

// Lines end at the first NUL even when the text goes on behind it.
int line_area(const CText& t) {
  return static_cast<int>(strnlen(t.buf, static_cast<size_t>(t.len)));
}

}  // namespace

CText CText::trim() const {
  int s = 0, e = len;
  while (s < e && is_blank(buf[s])) s++;
  while (e > s && is_blank(buf[e - 1])) e--;
  return bytes_text(buf + s, e - s);
}

CText CText::ltrim() const {
  int s = 0;
  while (s < len && is_blank(buf[s])) s++;
  return bytes_text(buf + s, len - s);
}

namespace {

// The bytes html_escape writes for each byte: 1 for a byte kept as it is.
struct escape_widths {
  unsigned char width[256];
};

constexpr escape_widths make_html_widths() {
  escape_widths t{};
  for (unsigned char& w : t.width) w = 1;
  t.width['"'] = 6;
  t.width['&'] = 5;
  t.width['<'] = 4;
  t.width['>'] = 4;
  return t;
}

constexpr escape_widths html_widths = make_html_widths();

// The escaped text of the n bytes at from.
void escape_bytes(const unsigned char* from, int n, char* w) {
  for (int i = 0; i < n; i++) {
    const unsigned char c = from[i];
    if (html_widths.width[c] == 1) {
      *w++ = static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '"': memcpy(w, "&quot;", 6); w += 6; break;
      case '&': memcpy(w, "&amp;", 5); w += 5; break;
      case '<': memcpy(w, "&lt;", 4); w += 4; break;
      default: memcpy(w, "&gt;", 4); w += 4; break;
    }
  }
}

#if HTML_SCAN_WIDE
struct html_match {
  __m128i quote, amp, angle, any;  // 0xFF in each matching byte
};

inline html_match html_matches(__m128i v) {
  html_match m;
  m.quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  m.amp = _mm_cmpeq_epi8(v, _mm_set1_epi8('&'));
  m.angle = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  m.any = _mm_or_si128(_mm_or_si128(m.quote, m.amp), m.angle);
  return m;
}

inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The bytes the escaped bytes among v add, for the bytes of v from at on.
inline int added_bytes(__m128i v, int at) {
  const html_match m = html_matches(v);
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                      12, 13, 14, 15);
  const __m128i counted =
      _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(at - 1)));
  __m128i added = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(m.quote, _mm_set1_epi8(5)),
                   _mm_and_si128(m.amp, _mm_set1_epi8(4))),
      _mm_and_si128(m.angle, _mm_set1_epi8(3)));
  added = _mm_and_si128(added, counted);
  const __m128i sum = _mm_sad_epu8(added, _mm_setzero_si128());
  return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

// The bytes of v from at on, escaped at w; the end of the output. The
// runs between escaped bytes go through a staging buffer in 16-byte moves,
// which may write past what they keep: the staging buffers have room.
inline char* escape_chunk(__m128i v, int at, char* w) {
  unsigned escaped =
      static_cast<unsigned>(_mm_movemask_epi8(html_matches(v).any)) >>
      at << at;
  if (escaped == 0) {
    memcpy(w, reinterpret_cast<const char*>(&v) + at, 16 - at);
    return w + 16 - at;
  }
  alignas(16) unsigned char in[32] = {};
  _mm_store_si128(reinterpret_cast<__m128i*>(in), v);
  unsigned char out[16 * 6 + 16];
  unsigned char* o = out;
  for (; escaped; escaped &= escaped - 1) {
    const int b = __builtin_ctz(escaped);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), load16(in + at));
    o += b - at;
    // Each entity as one 8-byte move; the bytes past it are written over.
    switch (in[b]) {
      case '"': memcpy(o, "&quot;\0", 8); o += 6; break;
      case '&': memcpy(o, "&amp;\0\0", 8); o += 5; break;
      case '<': memcpy(o, "&lt;\0\0\0", 8); o += 4; break;
      default: memcpy(o, "&gt;\0\0\0", 8); o += 4; break;
    }
    at = b + 1;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), load16(in + at));
  o += 16 - at;
  memcpy(w, out, static_cast<size_t>(o - out));
  return w + (o - out);
}
#endif

// The length of the escaped text of the n bytes at from.
int64_t html_escaped_length(const unsigned char* from, int n) {
  int64_t total = n;
#if HTML_SCAN_WIDE
  if (n >= 16) {
    int i = 0;
    for (; i + 16 <= n; i += 16) total += added_bytes(load16(from + i), 0);
    // The last bytes as the end of the last 16, those counted left out.
    if (i < n) total += added_bytes(load16(from + n - 16), 16 - (n - i));
    return total;
  }
#endif
  for (int i = 0; i < n; i++) total += html_widths.width[from[i]] - 1;
  return total;
}

}  // namespace

CText CText::html_escape() const {
  const unsigned char* from = reinterpret_cast<const unsigned char*>(buf);
  const int64_t n = html_escaped_length(from, len);
  CText r;
  if (r.reserve(n) != 0) return r;
  if (n == len) {
    memcpy(r.buf, buf, static_cast<size_t>(len));
  } else {
#if HTML_SCAN_WIDE
    // 16 bytes at a time, the runs between the escaped bytes in bulk.
    if (len >= 16) {
      char* w = r.buf;
      int i = 0;
      for (; i + 16 <= len; i += 16) w = escape_chunk(load16(from + i), 0, w);
      if (i < len) escape_chunk(load16(from + len - 16), 16 - (len - i), w);
    } else {
      escape_bytes(from, len, r.buf);
    }
#else
    escape_bytes(from, len, r.buf);
#endif
  }
  r.len = static_cast<int32_t>(n);
  r.buf[n] = '\0';
  return r;
}

CText CText::url_encode() const {
  // A NUL is copied as it stands; everything neither kept nor NUL takes 3.
  int64_t n = 0;
  for (int i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    n += (c != ' ' && (c == 0 || url_kept(c))) ? 1 : 3;
  }
  static const char HEX[] = "0123456789ABCDEF";
  CText r;
  if (r.reserve(n) != 0) return r;
  char* w = r.buf;
  for (int i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c == ' ') {
      memcpy(w, "%20", 3);
      w += 3;
    } else if (c == 0 || url_kept(c)) {
      *w++ = static_cast<char>(c);
    } else if (c == '\\') {
      memcpy(w, "%5c", 3);
      w += 3;
    } else {
      *w++ = '%';
      *w++ = HEX[c >> 4];
      *w++ = HEX[c & 15];
    }
  }
  r.len = static_cast<int32_t>(n);
  r.buf[n] = '\0';
  return r;
}

CText CText::url_decode() const {
  CText r;
  r.reserve(len);  // decoding never lengthens
  int w = 0;
  int i = 0;
  while (i < len && buf[i] != '\0') {
    char c = buf[i];
    if (c == '%') {
      if (len - i - 1 < 2) break;  // a cut-off escape is dropped
      r.buf[w++] =
          static_cast<char>(hex_digit(buf[i + 1]) * 16 + hex_digit(buf[i + 2]));
      i += 3;
    } else {
      r.buf[w++] = c == '+' ? ' ' : c;
      i++;
    }
  }
  r.len = w;
  r.buf[w] = '\0';
  return r;
}

CText CText::get_line(int k) const {
  int end = line_area(*this);
  int pos = 0;
  LineSpan line;
  for (int i = 0; next_line(buf, end, false, &pos, &line); i++) {
    if (i == k) return bytes_text(buf + line.start, line.n);
  }
  return CText();
}

bool CText::replace_line(const char* line, int k) {
  int end = line_area(*this);
  int pos = 0, count = 0;
  int64_t kept_bytes = 0;
  LineSpan span;
  while (next_line(buf, end, true, &pos, &span)) {
    if (count != k) kept_bytes += span.n;
    count++;
  }
  if (k < 0 || k >= count) return false;

  size_t line_len = strlen(line);
  CText r;
  if (r.reserve(kept_bytes + static_cast<int64_t>(line_len) +
                    2 * static_cast<int64_t>(count)) != 0)
    return false;
  pos = 0;
  for (int i = 0; next_line(buf, end, true, &pos, &span); i++) {
    if (i == k) {
      r.append_bytes(line, static_cast<int>(line_len));
    } else {
      r.append_bytes(buf + span.start, span.n);
    }
    r.append_bytes("\r\n", 2);
  }
  // line may lie in this text, so the old bytes go only now.
  *this = std::move(r);
  return true;
}

CText CText::insert_text(int pos, const CText& text) const {
  if (pos > len) pos = len;
  if (pos < 0) pos = 0;
  CText r;
  if (r.reserve(static_cast<int64_t>(len) + text.len) != 0) return r;
  r.append_bytes(buf, pos);
  r.append_bytes(text.buf, text.len);
  r.append_bytes(buf + pos, len - pos);
  return r;
}

void swap_text(CText& a, CText& b) {
  // Each buffer goes with its bytes; nothing is copied.
  std::swap(a.len, b.len);
  std::swap(a.cap, b.cap);
  std::swap(a.buf, b.buf);
}

int split_first(const char* separator, CText* head, CText* text) {
  const char* hit = *separator ? strstr(text->buf, separator) : nullptr;
  if (!hit) {
    swap_text(*head, *text);
    text->clear();
    return -1;
  }
  int at = static_cast<int>(hit - text->buf);
  head->clear();
  head->append_bytes(text->buf, at);
  // The rest starts behind the separator's first byte; callers pass one.
  int rest = at + 1;
  memmove(text->buf, text->buf + rest, text->len - rest + 1);
  text->len -= rest;
  return 0;
}

void replace_all(char* text, const char* before, const char* after) {
  size_t before_len = strlen(before);
  size_t after_len = strlen(after);
  if (before_len == 0 || text[0] == '\0') return;

  // Bytes are read at r and written at w, one pass from the front. For a
  // longer after, the text first moves back by the total growth, so the
  // writes never overtake the bytes still to be read.
  char* r = text;
  if (after_len > before_len) {
    size_t hits = 0;
    for (const char* p = strstr(text, before); p;
         p = strstr(p + before_len, before)) {
      hits++;
    }
    if (hits == 0) return;
    size_t growth = hits * (after_len - before_len);
    memmove(text + growth, text, strlen(text) + 1);
    r = text + growth;
  }
  char* w = text;
  for (char* p = strstr(r, before); p; p = strstr(r, before)) {
    size_t kept = static_cast<size_t>(p - r);
    if (w != r) memmove(w, r, kept);
    w += kept;
    memcpy(w, after, after_len);
    w += after_len;
    r = p + before_len;
  }
  if (w != r) memmove(w, r, strlen(r) + 1);
}

int append_json_escaped(CText* out, const char* p, int n) {
  if (out->reserve_more(2 * static_cast<int64_t>(n)) != 0)
    return TEXT_TOO_LONG;
  char* w = out->buf + out->len;
  for (int i = 0; i < n; i++) {
    if (p[i] == '"' || p[i] == '\\') *w++ = '\\';
    *w++ = p[i];
  }
  out->len = static_cast<int32_t>(w - out->buf);
  *w = '\0';
  return 0;
}

CText json_escape(const CText& text) {
  CText out;
  append_json_escaped(&out, text.buf, text.len);
  return out;
}
