// MP3 tag reader: the version 1 trailer by its fixed fields, the version 2
// tag by walking its frame headers. Texts reach the fields through the
// converter; nothing but the tag is read.
#include "pages/mp3_tag.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "jconv/jconv.h"
#include "platform/platform.h"

char id3_title[ID3_FIELD_SIZE];
char id3_artist[ID3_FIELD_SIZE];
char id3_album[ID3_FIELD_SIZE];
char id3_year[ID3_FIELD_SIZE];
char id3_comment[ID3_FIELD_SIZE];
uint8_t id3_found;

namespace {

const int V1_SIZE = 128;
const int HEADER_SIZE = 10;
const int EXTENDED_READ = 6;

// Closes the file on every way out.
struct open_file {
  int64_t size = 0;  // before fd: the open fills it in
  int fd;
  explicit open_file(const char* path) : fd(plat_open_read(path, &size)) {}
  ~open_file() {
    if (fd >= 0) plat_close(fd);
  }
};

// Reads up to n bytes; fewer only at the end of the file or on an error.
int read_full(int fd, void* buf, int n) {
  int got = 0;
  while (got < n) {
    int r = plat_read(fd, static_cast<char*>(buf) + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

// The text encodings of version 2 frames, as the converter's input codes.
const char* options_for(int encoding) {
  switch (encoding) {
    case 1:  // UTF-16 with a byte-order mark
    case 2:  // UTF-16 big-endian
      return "W16w";
    case 3:
      return "Ww";
    default:  // ISO-8859-1 in the standard, often a local code in practice
      return "w";
  }
}

bool is_utf16(int encoding) { return encoding == 1 || encoding == 2; }

// Trailing blanks and terminators go before the conversion: single bytes,
// or whole code units (in either byte order) for UTF-16.
int trimmed_length(const unsigned char* text, int n, int encoding) {
  if (is_utf16(encoding)) {
    n &= ~1;
    while (n >= 2) {
      int a = text[n - 2], b = text[n - 1];
      bool blank = (a == 0 && (b == ' ' || b == 0)) || (a == ' ' && b == 0);
      if (!blank) break;
      n -= 2;
    }
    return n;
  }
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == 0)) n--;
  return n;
}

// The field becomes the conversion of the text (at most 127 bytes and a
// NUL; the converter's cut is accepted here, as the field's size is fixed).
void store(char* field, const unsigned char* text, int n, int encoding) {
  field[0] = '\0';
  n = trimmed_length(text, n, encoding);
  if (n > ID3_FIELD_SIZE) n = ID3_FIELD_SIZE;
  size_t stored;
  jconv_convert(reinterpret_cast<const char*>(text), static_cast<size_t>(n),
                field, ID3_FIELD_SIZE, options_for(encoding), &stored);
}

// The length of the text before its terminator (one NUL, or a NUL code
// unit in UTF-16), and *after the length with the terminator; n for both
// when there is none.
int terminated_length(const unsigned char* text, int n, int encoding,
                      int* after) {
  int i = 0;
  if (is_utf16(encoding)) {
    for (; i + 1 < n; i += 2) {
      if (text[i] == 0 && text[i + 1] == 0) {
        *after = i + 2;
        return i;
      }
    }
    *after = n;
    return n;
  }
  for (; i < n; i++) {
    if (text[i] == 0) {
      *after = i + 1;
      return i;
    }
  }
  *after = n;
  return n;
}

uint32_t seven_bit_size(const unsigned char* b) {
  return ((static_cast<uint32_t>(b[0]) * 128 + b[1]) * 128 + b[2]) * 128 + b[3];
}

uint32_t plain_size(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

struct frame_kind {
  const char id[5];
  char* field;
};

const frame_kind FRAMES[] = {
    {"TIT2", id3_title}, {"TPE1", id3_artist}, {"TALB", id3_album},
    {"TCOP", id3_year},  {"TYER", id3_year},   {"COMM", id3_comment},
};

// content[0] is the encoding byte; a comment has a language code and a
// short description before its text.
void store_frame(const frame_kind& kind, const unsigned char* content,
                 int size) {
  if (size < 1) {
    kind.field[0] = '\0';
    return;
  }
  int encoding = content[0];
  int start = 1;
  int after;
  if (strcmp(kind.id, "COMM") == 0) {
    start = size < 4 ? size : 4;
    terminated_length(content + start, size - start, encoding, &after);
    start += after;
  }
  // The text ends at its terminator, so blanks before it are trailing ones
  // and whatever follows it (a second value) is not shown.
  int n = terminated_length(content + start, size - start, encoding, &after);
  store(kind.field, content + start, n, encoding);
}

}  // namespace

std::mutex& mp3_tag_lock() {
  static std::mutex lock;
  return lock;
}

void id3_clear() {
  id3_title[0] = id3_artist[0] = id3_album[0] = '\0';
  id3_year[0] = id3_comment[0] = '\0';
  id3_found = 0;
}

int read_id3v1(const char* path) {
  open_file f(path);
  if (f.fd < 0) return -1;
  if (f.size < V1_SIZE || plat_seek(f.fd, -V1_SIZE, SEEK_END) < 0) return -1;
  unsigned char marker[3];
  int got = read_full(f.fd, marker, 3);
  if (got == 0) return 0;
  if (got < 3 || memcmp(marker, "TAG", 3) != 0) return -1;
  struct {
    char* field;
    int size;
  } fields[] = {
      {id3_title, 30}, {id3_artist, 30},  {id3_album, 30},
      {id3_year, 4},   {id3_comment, 28},
  };
  for (const auto& fl : fields) {
    unsigned char work[V1_SIZE] = {0};
    if (read_full(f.fd, work, fl.size) <= 0) return 0;
    int n = static_cast<int>(strnlen(reinterpret_cast<char*>(work), fl.size));
    store(fl.field, work, n, 0);
  }
  id3_found = 1;
  return 0;
}

int read_id3v2(const char* path) {
  open_file f(path);
  if (f.fd < 0) return -1;
  unsigned char header[HEADER_SIZE];
  if (read_full(f.fd, header, HEADER_SIZE) < HEADER_SIZE) return -1;
  if (memcmp(header, "ID3", 3) != 0) return -1;
  const bool v23 = header[3] == 3;  // sizes are plain numbers before 2.4
  int64_t remaining = seven_bit_size(header + 6);
  int64_t pos = HEADER_SIZE;
  if (header[5] & 0x40) {
    unsigned char ext[EXTENDED_READ];
    if (read_full(f.fd, ext, EXTENDED_READ) < EXTENDED_READ) return -1;
    // Version 2.3 counts the extended header without its size field.
    int64_t size =
        v23 ? static_cast<int64_t>(plain_size(ext)) + 4 : seven_bit_size(ext);
    if (size < EXTENDED_READ || size > f.size - pos) return -1;
    pos += size;
    if (size > EXTENDED_READ && plat_seek(f.fd, pos, SEEK_SET) < 0) return -1;
    remaining -= size;
  }
  while (remaining > 0) {
    unsigned char fh[HEADER_SIZE];
    if (read_full(f.fd, fh, HEADER_SIZE) < HEADER_SIZE) return -1;
    pos += HEADER_SIZE;
    int64_t size = v23 ? plain_size(fh + 4) : seven_bit_size(fh + 4);
    static const unsigned char padding[4] = {0, 0, 0, 0};
    if (size == 0 || memcmp(fh, padding, 4) == 0) break;
    const frame_kind* kind = nullptr;
    for (const frame_kind& k : FRAMES) {
      if (memcmp(fh, k.id, 4) == 0) {
        kind = &k;
        break;
      }
    }
    if (!kind) {
      pos += size;
      if (plat_seek(f.fd, pos, SEEK_SET) < 0) return -1;
    } else {
      id3_found = 1;
      // Content the file does not hold would be cut short: no room is
      // taken for it, however large a crafted size says it is.
      if (size > f.size - pos || size >= INT32_MAX) return -1;
      std::vector<unsigned char> content;
      try {
        content.resize(static_cast<size_t>(size));
      } catch (const std::bad_alloc&) {
        return -1;
      }
      int n = static_cast<int>(size);
      if (read_full(f.fd, content.data(), n) < n) return -1;
      pos += size;
      store_frame(*kind, content.data(), n);
    }
    remaining -= size + HEADER_SIZE;
  }
  return id3_found ? 0 : -1;
}
