// Text helpers on CText and C buffers: trimming, HTML and URL escaping, line
// access, insertion, exchange, splitting and replacement. Files are elsewhere.
#include <string.h>

#include <utility>

#include "text/text.h"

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

}  // namespace

CText CText::html_escape() const {
  const unsigned char* from = reinterpret_cast<const unsigned char*>(buf);
  int64_t n = 0;
  for (int i = 0; i < len; i++) n += html_widths.width[from[i]];
  CText r;
  if (r.reserve(n) != 0) return r;
  char* w = r.buf;
  for (int i = 0; i < len; i++) {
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
