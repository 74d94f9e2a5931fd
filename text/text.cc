// CText: construction, growth, concatenation, assignment, formatted output,
// byte access and ordering. The helpers on texts are in text_helpers.cc.
#include "text/text.h"

#include "text/block_pool.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

char text_shared_empty[1] = {'\0'};
__thread int text_refusal_mark = 0;

char* large_buffer(int cap) {
  void* p = malloc(static_cast<uint32_t>(cap));
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

namespace {


// Buffers of up to BLOCK_POOL_MAX bytes come from the block pool; the
// capacity tells which pool a buffer came from.
inline char* new_buffer(int cap) {
  size_t block = block_size_for(static_cast<size_t>(cap));
  if (block) return static_cast<char*>(block_take(block));
  return large_buffer(cap);
}

void free_buffer(char* buf, int cap) {
  if (buf == text_shared_empty) return;
  size_t block = block_size_for(static_cast<size_t>(cap));
  if (block) {
    block_give(buf, block);
  } else {
    free(buf);
  }
}

// An old buffer handed back by a growth, to be freed once the copy is done.
struct old_buffer {
  char* buf;
  int cap;
  old_buffer() : buf(nullptr), cap(0) {}
  old_buffer(const old_buffer&) = delete;
  ~old_buffer() {
    if (buf) free_buffer(buf, cap);
  }
};

int refuse() {
  mark_text_refused();
  return TEXT_TOO_LONG;
}

// Grows t as reserve(n) does, but hands the old buffer to *old instead of
// freeing it: bytes being appended may lie in the text itself, so the old
// buffer must outlive the copy. 0, or TEXT_TOO_LONG with t unchanged.
// Where nothing reads the old bytes after (may_move), a large buffer grows
// by realloc instead: the allocator moves a mapping rather than copying
// it, and the old and the new buffer are never both held.
int grow_keep_old(CText* t, int64_t n, old_buffer* old, bool may_move = false) {
  if (static_cast<uint32_t>(t->len) >= static_cast<uint32_t>(t->cap)) {
    printf("not good %d %d", t->len, t->cap);
    exit(1);
  }
  if (n > TEXT_MAX_LEN) return refuse();
  bool shared = t->buf == text_shared_empty;
  if (n < t->cap && !shared) return 0;
  if (may_move && !shared && !block_size_for(static_cast<size_t>(t->cap))) {
    // n >= cap here, so the grown buffer is past the pool's sizes too.
    void* grown = realloc(t->buf, static_cast<size_t>(n) + 1);
    if (!grown) throw std::bad_alloc();
    t->buf = static_cast<char*>(grown);
    t->cap = static_cast<int32_t>(n + 1);
    return 0;
  }
  old->buf = shared ? nullptr : t->buf;
  old->cap = t->cap;
  int new_cap = n < t->cap ? t->cap : static_cast<int>(n) + 1;
  char* from = t->buf;
  t->buf = new_buffer(new_cap);
  if (t->len > 0) memcpy(t->buf, from, t->len);
  t->buf[t->len] = '\0';
  t->cap = new_cap;
  return 0;
}

// Measures the output, then writes it at byte `at` of s and makes it the end
// of the text. A failed measure (an unprintable argument) leaves the text
// ending at `at` and gives -1; output too long for a text does the same
// and gives TEXT_TOO_LONG.
int write_formatted(CText* s, int at, const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  errno = 0;
  // Short output is measured and written at once, then copied: most
  // formats (a header line, a number) need no second pass.
  char small[256];
  int n = vsnprintf(small, sizeof small, fmt, ap);
  int refused = n < 0 && errno == EOVERFLOW ? refuse() : 0;
  const bool written = n >= 0 && n < static_cast<int>(sizeof small);
  old_buffer old;
  if (n >= 0) {
    // One byte of room beyond the output, as the measure asks for, unless
    // that byte is all that does not fit.
    int64_t end = static_cast<int64_t>(at) + n;
    if (grow_keep_old(s, end < TEXT_MAX_LEN ? end + 1 : end, &old) != 0)
      refused = TEXT_TOO_LONG;
  }
  if (n < 0 || refused) {
    va_end(again);
    old_buffer none;
    grow_keep_old(s, at, &none);  // a shared empty text gets its own byte
    s->len = at;
    s->buf[at] = '\0';
    return refused ? refused : -1;
  }
  if (written) {
    memcpy(s->buf + at, small, static_cast<size_t>(n) + 1);
  } else {
    // An argument may point into s, so the old buffer lives until written.
    vsnprintf(s->buf + at, static_cast<size_t>(n) + 1, fmt, again);
  }
  va_end(again);
  s->len = at + n;
  return n;
}

}  // namespace


CText::CText(const char* s) {
  size_t n = strlen(s);
  len = n > static_cast<size_t>(TEXT_MAX_LEN) ? (refuse(), 0)
                                               : static_cast<int32_t>(n);
  if (len == 0) {
    cap = 1;
    buf = text_shared_empty;
    return;
  }
  cap = len + 1;
  buf = new_buffer(cap);
  memcpy(buf, s, cap);
}

CText::CText(CText&& other) noexcept
    : len(other.len), cap(other.cap), buf(other.buf) {
  other.len = 0;
  other.cap = 1;
  other.buf = text_shared_empty;
}

void CText::free_own_buffer() { free_buffer(buf, cap); }

CText& CText::operator=(CText&& other) noexcept {
  std::swap(len, other.len);
  std::swap(cap, other.cap);
  std::swap(buf, other.buf);
  return *this;
}

int CText::reserve(int64_t n) {
  // An empty text's first buffer: nothing to carry over, and the texts
  // that builders make start so. (A cap of 0 is a broken text, which the
  // general path reports.)
  if (buf == text_shared_empty && len == 0 && cap != 0 && n <= TEXT_MAX_LEN) {
    const int32_t room = n < cap ? cap : static_cast<int32_t>(n) + 1;
    buf = new_buffer(room);
    buf[0] = '\0';
    cap = room;
    return 0;
  }
  old_buffer old;
  return grow_keep_old(this, n, &old, true);
}

int CText::reserve_doubling(int64_t n) {
  int64_t need = static_cast<int64_t>(len) + n;
  if (need > TEXT_MAX_LEN) return reserve(need);  // refused
  int64_t doubled = 2 * static_cast<int64_t>(cap);
  return reserve(std::min<int64_t>(std::max(need, doubled), TEXT_MAX_LEN));
}

int CText::append_growing(const char* p, int n) {
  if (n < 0) return refuse();
  if (buf == text_shared_empty && len == 0 && n < TEXT_MAX_LEN) {
    // The first bytes of an empty text (a number written as text, say):
    // nothing to carry over.
    cap = n + 1;
    buf = new_buffer(cap);
    memcpy(buf, p, static_cast<size_t>(n));
    buf[n] = '\0';
    len = n;
    return 0;
  }
  old_buffer old;
  if (grow_keep_old(this, static_cast<int64_t>(len) + n, &old) != 0)
    return TEXT_TOO_LONG;
  memcpy(buf + len, p, n);
  len += n;
  buf[len] = '\0';
  return 0;
}

int CText::append_char(char c) {
  if (len >= TEXT_MAX_LEN) return refuse();
  // The 16-byte step may overshoot the longest text; the byte itself fits.
  int64_t step = (static_cast<int64_t>(len / 16) + 1) * 16;
  reserve(step > TEXT_MAX_LEN ? TEXT_MAX_LEN : step);
  buf[len] = c;
  len += 1;
  buf[len] = '\0';
  return 0;
}

namespace {

// a followed by the n bytes at p, into r (a copy of a). The extra byte of
// room is the concatenation's own; it is left out where it cannot be had.
void concatenate(CText* r, const char* p, int n) {
  int64_t total = static_cast<int64_t>(r->len) + n;
  if (total < TEXT_MAX_LEN) r->reserve(total + 1);
  r->append_bytes(p, n);
}

}  // namespace

CText CText::operator+(const CText& rhs) const {
  CText r(*this);
  concatenate(&r, rhs.buf, rhs.len);
  return r;
}

CText CText::operator+(const char* s) const {
  CText r(*this);
  size_t n = strlen(s);
  if (n > static_cast<size_t>(TEXT_MAX_LEN)) {
    refuse();
  } else {
    r.append_bytes(s, static_cast<int>(n));
  }
  return r;
}

CText operator+(const char* s, CText rhs) {
  CText r(s);
  concatenate(&r, rhs.buf, rhs.len);
  return r;
}

void CText::operator+=(const char* s) {
  size_t n = strlen(s);
  if (n > static_cast<size_t>(TEXT_MAX_LEN)) {
    refuse();
    return;
  }
  append_bytes(s, static_cast<int>(n));
}

void CText::assign(const CText& other) {
  if (&other == this) return;
  // A source at the longest capacity gets its own capacity, not one more.
  const int32_t want = other.cap > TEXT_MAX_LEN ? TEXT_MAX_LEN : other.cap;
  if (static_cast<uint32_t>(len) >= static_cast<uint32_t>(cap)) {
    reserve(want);  // reports the broken text
  } else if (buf == text_shared_empty || want >= cap) {
    // Nothing of the old text is carried into the grown buffer; a buffer
    // with room is written over as it stands.
    free_buffer(buf, cap);
    cap = want + 1;
    buf = new_buffer(cap);
  }
  memcpy(buf, other.buf, other.cap);
  len = other.len;
}

void CText::assign(const char* s) {
  size_t n = strlen(s);
  if (n > static_cast<size_t>(TEXT_MAX_LEN)) {
    refuse();
    return;
  }
  int k = static_cast<int>(n);
  // A text that must grow for s cannot hold s, so its bytes may go.
  if (k >= cap) clear();
  reserve(k);
  memmove(buf, s, k + 1);
  len = k;
}

void CText::clear() {
  if (len == 0) return;  // buf[0] is the NUL already
  len = 0;
  buf[0] = '\0';
}

char CText::byte_at(int i) const {
  if (static_cast<uint32_t>(i) < static_cast<uint32_t>(len)) return buf[i];
  perror("out bound");
  return static_cast<char>(0xFF);
}

int text_compare(const CText& a, const CText& b) {
  return strncmp(a.buf, b.buf, static_cast<size_t>(std::max(a.len, b.len)));
}

int format(CText* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = write_formatted(s, 0, fmt, ap);
  va_end(ap);
  return n;
}

int append_format(CText* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = write_formatted(s, s->len, fmt, ap);
  va_end(ap);
  return n;
}
