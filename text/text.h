// CText: the one byte string of the program, and the small helpers on it
// that the parser, resolver, header builder and pages share. File and
// folder helpers are in file_helpers.h.
#ifndef TEXT_TEXT_H
#define TEXT_TEXT_H

#include <stdint.h>
#include <string.h>

#include "text/block_pool.h"

// The longest text: its capacity, one byte more, must fit in 32 bits.
const int32_t TEXT_MAX_LEN = INT32_MAX - 1;
// The result of a growth refused because the text would pass TEXT_MAX_LEN.
enum { TEXT_TOO_LONG = -2 };

// A growth past TEXT_MAX_LEN is refused: the text keeps its bytes, the call
// answers TEXT_TOO_LONG where it has a result, and this thread's refusal
// mark is set. The mark is for callers several levels up that cannot see
// the result (an operator+ deep inside a helper): the script engine ends
// the page when it finds it.
extern __thread int text_refusal_mark;
inline bool text_refused() { return text_refusal_mark != 0; }
inline void clear_text_refused() { text_refusal_mark = 0; }
// For builders beside CText that refuse a size themselves (a file load).
inline void mark_text_refused() { text_refusal_mark = 1; }

// Every empty text starts on this one byte, so that making, copying and
// moving empty texts allocates nothing. It is never written: every writer
// reserves first, and reserve gives such a text a buffer of its own.
extern char text_shared_empty[1];

// A buffer past the pool's sizes, from malloc so that a growth can be a
// realloc; freed with free. Out of memory throws std::bad_alloc.
char* large_buffer(int cap);

class CText {
 public:
  // Invariant: 0 <= len < cap, buf[len] == NUL. Bytes between buf[len] and
  // buf[cap - 1] are allocated but not part of the text; copies carry them.
  int32_t len;
  int32_t cap;
  char* buf;

  CText() : len(0), cap(1), buf(text_shared_empty) {}  // {0, 1, ""}
  CText(const char* s);       // NOLINT: texts convert from C strings
  // Same capacity as the source, unless empty. Inline: every slot name is
  // a copy.
  CText(const CText& other) : len(other.len) {
    if (len == 0) {
      cap = 1;
      buf = text_shared_empty;
      return;
    }
    cap = other.cap;
    size_t block = block_size_for(static_cast<size_t>(cap));
    buf = block ? static_cast<char*>(block_take(block)) : large_buffer(cap);
    memcpy(buf, other.buf, static_cast<size_t>(cap));
  }
  CText(CText&& other) noexcept;
  // Pool-sized buffers go back here, without a call: texts are freed by the
  // million (every slot name, every temporary).
  ~CText() {
    if (buf == text_shared_empty) return;
    size_t block = block_size_for(static_cast<size_t>(cap));
    if (block) {
      block_give(buf, block);
    } else {
      free_own_buffer();
    }
  }

  CText& operator=(const CText& other) {
    assign(other);
    return *this;
  }
  CText& operator=(CText&& other) noexcept;
  CText& operator=(const char* s) {
    assign(s);
    return *this;
  }

  // Refused: the result is a copy of this text alone.
  CText operator+(const CText& rhs) const;  // a NUL inside rhs is kept
  CText operator+(const char* s) const;
  void operator+=(const char* s);
  void assign(const CText& other);
  void assign(const char* s);
  void clear();  // keeps the buffer
  // The only way single bytes are added: grows to the next multiple of 16
  // above len, so a text built byte by byte reallocates every 16 bytes.
  // 0, or TEXT_TOO_LONG.
  int append_char(char c);
  // In place: the n bytes at p (NULs included) go behind the text; growth is
  // exact, as for operator+=. 0, or TEXT_TOO_LONG (also for a negative n,
  // which only an overflowed size gives).
  int append_bytes(const char* p, int n) {
    // Inline while the bytes fit: a text built piece by piece takes most
    // pieces into the room it has.
    if (n >= 0 && len >= 0 && static_cast<int64_t>(len) + n < cap &&
        buf != text_shared_empty) {
      memcpy(buf + len, p, static_cast<size_t>(n));
      len += n;
      buf[len] = '\0';
      return 0;
    }
    return append_growing(p, n);
  }
  // Room for n bytes plus the NUL; never shrinks, and an n below cap does
  // nothing. 0, or TEXT_TOO_LONG for n past TEXT_MAX_LEN. A broken
  // invariant ends the process with "not good %d %d".
  int reserve(int64_t n);
  // Room for n more bytes behind the text, doubling the capacity where it
  // must grow (up to the longest text): for builders that append many
  // pieces, which exact growth would copy at every piece. 0, or
  // TEXT_TOO_LONG.
  int reserve_more(int64_t n) {
    if (static_cast<int64_t>(len) + n < cap) return 0;
    return reserve_doubling(n);
  }

  const char* c_str() const { return buf; }
  // buf[i] for 0 <= i < len; otherwise "out bound" through perror and 0xFF.
  char byte_at(int i) const;

  // ---- helpers (none changes the text unless "in place" is said) ----
  // A result that would pass TEXT_MAX_LEN is refused: the empty text, or
  // false and no change for replace_line.
  CText trim() const;   // drops leading and trailing bytes <= 32 as signed
  CText ltrim() const;  // drops leading ones only
  CText html_escape() const;
  CText url_encode() const;
  CText url_decode() const;
  // Line k (from 0) of the LF-ended lines, CRs before the LF dropped; the
  // empty text when there is none.
  CText get_line(int k) const;
  // In place: line k becomes line and every line is rebuilt ending in CR
  // LF. false and no change when there is no line k.
  bool replace_line(const char* line, int k);
  CText insert_text(int pos, const CText& text) const;

 private:
  void free_own_buffer();
  // The parts of append_bytes and reserve_more that grow the buffer.
  int append_growing(const char* p, int n);
  int reserve_doubling(int64_t n);
};

CText operator+(const char* s, CText rhs);

// Byte order of the texts up to the first NUL: negative, 0 or positive.
int text_compare(const CText& a, const CText& b);
inline bool operator<(const CText& a, const CText& b) {
  return text_compare(a, b) < 0;
}
inline bool operator==(const CText& a, const CText& b) {
  return text_compare(a, b) == 0;
}

// printf into s, replacing its contents; the bytes written, or -1 with s
// empty when the output cannot be measured (TEXT_TOO_LONG when it is too
// long for a text).
int format(CText* s, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// printf behind the current contents of s; the bytes written, or -1 with s
// unchanged when the output cannot be measured (TEXT_TOO_LONG when the text
// would grow too long).
int append_format(CText* s, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The JSON string rule, for every string the system writes into a JSON
// text for a page: a backslash before each double quote and each
// backslash. The append answers 0, or TEXT_TOO_LONG with *out unchanged.
int append_json_escaped(CText* out, const char* p, int n);
CText json_escape(const CText& text);

void swap_text(CText& a, CText& b);
// When separator occurs in *text: *head = the part before it, *text = the
// part after its first byte, 0. Otherwise *head = *text, *text cleared, -1.
int split_first(const char* separator, CText* head, CText* text);
// In place on a NUL-terminated buffer with room for the grown text; the
// search never looks into an inserted after.
void replace_all(char* text, const char* before, const char* after);

#endif
