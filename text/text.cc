// CText: construction, growth, concatenation, assignment, formatted output,
// byte access and ordering. The helpers on texts are in text_helpers.cc.
#include "text/text.h"

#include "text/block_pool.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

char text_shared_empty[1] = {'\0'};

namespace {


// Buffers of up to BLOCK_POOL_MAX bytes come from the block pool; the
// capacity tells which pool a buffer came from.
char* new_buffer(int cap) {
  size_t block = block_size_for(static_cast<size_t>(cap));
  return block ? static_cast<char*>(block_take(block)) : new char[cap];
}

void free_buffer(char* buf, int cap) {
  if (buf == text_shared_empty) return;
  size_t block = block_size_for(static_cast<size_t>(cap));
  if (block) {
    block_give(buf, block);
  } else {
    delete[] buf;
  }
}

// An old buffer handed back by a growth, to be freed once the copy is done.
struct old_buffer {
  char* buf;
  int cap;
  old_buffer(char* b, int c) : buf(b), cap(c) {}
  old_buffer(old_buffer&& o) noexcept : buf(o.buf), cap(o.cap) {
    o.buf = nullptr;
  }
  old_buffer(const old_buffer&) = delete;
  ~old_buffer() {
    if (buf) free_buffer(buf, cap);
  }
};

// Grows t as reserve(n) does, but hands the old buffer back instead of
// freeing it (none when nothing needs freeing): bytes being appended may
// lie in the text itself, so the old buffer must outlive the copy.
old_buffer grow_keep_old(CText* t, int n) {
  if (static_cast<uint32_t>(t->len) >= static_cast<uint32_t>(t->cap)) {
    printf("not good %d %d", t->len, t->cap);
    exit(1);
  }
  bool shared = t->buf == text_shared_empty;
  if (n < t->cap && !shared) return old_buffer{nullptr, 0};
  old_buffer old{shared ? nullptr : t->buf, t->cap};
  int new_cap = n < t->cap ? t->cap : n + 1;
  char* from = t->buf;
  t->buf = new_buffer(new_cap);
  memcpy(t->buf, from, t->len);
  t->buf[t->len] = '\0';
  t->cap = new_cap;
  return old;
}

// Measures the output, then writes it at byte `at` of s and makes it the end
// of the text. A failed measure (an unprintable argument) leaves the text
// ending at `at` and gives -1.
int write_formatted(CText* s, int at, const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  if (n < 0) {
    va_end(again);
    grow_keep_old(s, at);
    s->len = at;
    s->buf[at] = '\0';
    return -1;
  }
  // An argument may point into s, so the old buffer lives until written.
  old_buffer old = grow_keep_old(s, n + at + 1);
  vsnprintf(s->buf + at, n + 1, fmt, again);
  va_end(again);
  s->len = at + n;
  return n;
}

}  // namespace


CText::CText(const char* s) : len(static_cast<int32_t>(strlen(s))) {
  if (len == 0) {
    cap = 1;
    buf = text_shared_empty;
    return;
  }
  cap = len + 1;
  buf = new_buffer(cap);
  memcpy(buf, s, cap);
}

CText::CText(const CText& other) : len(other.len) {
  if (len == 0) {
    cap = 1;
    buf = text_shared_empty;
    return;
  }
  // The whole allocation, so the copy has its source's room too.
  cap = other.cap;
  buf = new_buffer(cap);
  memcpy(buf, other.buf, cap);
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

void CText::reserve(int n) { grow_keep_old(this, n); }

void CText::append_bytes(const char* p, int n) {
  old_buffer old = grow_keep_old(this, len + n);
  memcpy(buf + len, p, n);
  len += n;
  buf[len] = '\0';
}

void CText::append_char(char c) {
  reserve(((len / 16) + 1) * 16);
  buf[len] = c;
  len += 1;
  buf[len] = '\0';
}

CText CText::operator+(const CText& rhs) const {
  CText r(*this);
  r.reserve(len + rhs.len + 1);
  r.append_bytes(rhs.buf, rhs.len);
  return r;
}

CText CText::operator+(const char* s) const {
  CText r(*this);
  r.append_bytes(s, static_cast<int>(strlen(s)));
  return r;
}

CText operator+(const char* s, CText rhs) {
  CText r(s);
  r.reserve(r.len + rhs.len + 1);
  r.append_bytes(rhs.buf, rhs.len);
  return r;
}

void CText::operator+=(const char* s) {
  append_bytes(s, static_cast<int>(strlen(s)));
}

void CText::assign(const CText& other) {
  if (&other == this) return;
  clear();  // nothing of the old text needs carrying into a grown buffer
  reserve(other.cap);
  memcpy(buf, other.buf, other.cap);
  len = other.len;
}

void CText::assign(const char* s) {
  int k = static_cast<int>(strlen(s));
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
