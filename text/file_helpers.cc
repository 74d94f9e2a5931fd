// File and folder helpers: loads, CSV to JSON, file status, tests, folder
// creation, removal, sorted listings and copies. System calls are platform/'s.
#include "text/file_helpers.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace {

// Longest paths the helpers accept; longer ones fail as unopenable ones do.
const size_t MAX_OPEN_PATH = 1023;  // loads and copies
const int MAX_MAKE_PATH = 2047;     // make_dir, remove_file
// A CSV line that reaches this many bytes ends the conversion.
const int CSV_LINE_MAX = 1024;
const int COPY_BLOCK = 8000;

int append_grown(CText* out, const char* p, int n) {
  if (out->reserve_more(n) != 0) return TEXT_TOO_LONG;
  return out->append_bytes(p, n);
}

bool is_number_field(const char* p, int n) {
  for (int i = 0; i < n; i++) {
    if ((p[i] < '0' || p[i] > '9') && p[i] != '.') return false;
  }
  return true;
}

// One CSV line as a JSON array. Runs of commas separate as one and empty
// fields vanish; a NUL ends the line's fields. 0, or TEXT_TOO_LONG.
int append_csv_line(CText* out, const char* line, int n, bool first) {
  n = static_cast<int>(strnlen(line, static_cast<size_t>(n)));
  int rc = append_grown(out, first ? "[" : ",[", first ? 1 : 2);
  bool first_field = true;
  int i = 0;
  while (i < n && rc == 0) {
    if (line[i] == ',') {
      i++;
      continue;
    }
    int start = i;
    while (i < n && line[i] != ',') i++;
    if (!first_field) rc |= append_grown(out, ",", 1);
    first_field = false;
    if (is_number_field(line + start, i - start)) {
      rc |= append_grown(out, line + start, i - start);
    } else {
      rc |= append_grown(out, "\"", 1);
      rc |= append_json_escaped(out, line + start, i - start);
      rc |= append_grown(out, "\"", 1);
    }
  }
  if (rc == 0) rc = append_grown(out, "]", 1);
  return rc != 0 ? TEXT_TOO_LONG : 0;
}

// The enumeration of the folder's entries, or nullptr (errno set). An empty
// name names no folder; it must not become the pattern "/*".
plat_dir* open_dir(const CText& dir) {
  if (dir.len == 0) {
    errno = ENOENT;
    return nullptr;
  }
  char last = dir.buf[dir.len - 1];
  CText pattern = dir + (last == '/' || last == '\\' ? "*" : "/*");
  return plat_dir_open(pattern.c_str());
}

struct Element {
  int offset;  // in the arena, NUL-terminated there
  int n;
};

CText list_dir(const CText& dir, bool json) {
  plat_dir* d = open_dir(dir);
  if (!d) {
    perror("ディレクトリのオープンエラー");
    return json ? CText("[]") : CText();
  }
  // Every element shares this beginning: the quote and the escaped folder
  // for JSON, the folder as given for lines.
  CText prefix;
  int rc;
  if (json) {
    rc = prefix.append_bytes("\"", 1);
    rc |= append_json_escaped(&prefix, dir.buf, dir.len);
  } else {
    rc = prefix.append_bytes(dir.buf, dir.len);
  }
  rc |= prefix.append_bytes("/", 1);

  // The elements stand in one arena, each behind a NUL, so sorting moves
  // only offsets.
  CText arena;
  std::vector<Element> elements;
  while (rc == 0) {
    const char* name = plat_dir_next(d);
    if (!name) break;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    Element e;
    e.offset = arena.len;
    rc |= append_grown(&arena, prefix.buf, prefix.len);
    int name_len = static_cast<int>(strlen(name));
    if (json) {
      rc |= append_json_escaped(&arena, name, name_len);
      rc |= append_grown(&arena, "\"", 1);
    } else {
      rc |= append_grown(&arena, name, name_len);
    }
    e.n = arena.len - e.offset;
    rc |= append_grown(&arena, "", 1);  // the NUL that ends it for strcmp
    elements.push_back(e);
  }
  plat_dir_close(d);
  // A listing too long for a text lists nothing.
  if (rc != 0) return json ? CText("[]") : CText();

  // The names are distinct, so no two elements are equal and the order
  // does not depend on the sort's stability.
  const char* base = arena.buf;
  std::sort(elements.begin(), elements.end(),
            [base](const Element& a, const Element& b) {
              return strcmp(base + a.offset, base + b.offset) < 0;
            });

  int count = static_cast<int>(elements.size());
  int64_t total = 0;
  for (const Element& e : elements) total += e.n;
  CText out;
  // The commas and both brackets, or the line ends.
  int64_t extra = json ? count + 1 : 2 * static_cast<int64_t>(count);
  if (out.reserve(total + extra) != 0) return json ? CText("[]") : CText();
  if (json) {
    out.append_bytes("[", 1);
    for (int i = 0; i < count; i++) {
      if (i > 0) out.append_bytes(",", 1);
      out.append_bytes(base + elements[i].offset, elements[i].n);
    }
    out.append_bytes("]", 1);
  } else {
    for (const Element& e : elements) {
      out.append_bytes(base + e.offset, e.n);
      out.append_bytes("\r\n", 2);
    }
  }
  return out;
}

}  // namespace

namespace {

// Set once at start-up, before any page runs.
http_loader loader_of_urls = nullptr;

}  // namespace

void set_http_loader(http_loader loader) { loader_of_urls = loader; }

int load_text(CText* text, const char* path) {
  if (strncmp(path, "http://", 7) == 0) {
    if (!loader_of_urls) return -1;
    *text = loader_of_urls(CText(path));
    return 0;
  }

  if (strlen(path) > MAX_OPEN_PATH) return -1;
  int64_t size = 0;
  int fd = plat_open_read(path, &size);
  if (fd < 0) return -1;
  text->clear();  // nothing to carry into the grown buffer
  if (size > TEXT_MAX_LEN) {  // more than a text can hold: the read fails
    mark_text_refused();
    plat_close(fd);
    return -1;
  }
  int want = static_cast<int>(size);
  text->reserve(want);
  int got = 0;
  while (got < want) {
    int n = plat_read(fd, text->buf + got, want - got);
    if (n < 0) {
      plat_close(fd);
      text->buf[0] = '\0';
      return -1;
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += n;
  }
  plat_close(fd);
  text->len = got;
  text->buf[got] = '\0';
  return 0;
}

void load_csv_as_json(CText* text, const char* path) {
  int fd = strlen(path) <= MAX_OPEN_PATH ? plat_open_read(path) : -1;
  if (fd < 0) {
    printf("%sファイルが開けません\n", path);
    return;
  }
  text->assign("[");
  char line[CSV_LINE_MAX];
  int line_len = 0;
  bool first = true;
  char block[COPY_BLOCK];
  bool too_long = false;
  int got;
  while (!too_long && (got = plat_read(fd, block, sizeof block)) > 0) {
    for (int i = 0; i < got; i++) {
      char c = block[i];
      if (c == '\r') continue;
      if (c == '\n') {
        // A JSON text too long for a text ends the conversion too.
        if (append_csv_line(text, line, line_len, first) != 0) {
          too_long = true;
          break;
        }
        first = false;
        line_len = 0;
        continue;
      }
      line[line_len++] = c;
      if (line_len == CSV_LINE_MAX) {  // this line and the rest are dropped
        too_long = true;
        break;
      }
    }
  }
  append_grown(text, "]", 1);
  plat_close(fd);
}

CText file_stat_json(const CText& path, int mode) {
  CText r;
  if (mode != 0 && mode != 1) return r;
  plat_stat_info st;
  if (plat_stat(path.c_str(), &st) != 0) return r;
  // A status with a 32-bit size cannot describe a file past 2 GiB.
  if (st.size > INT32_MAX) return r;
  if (mode == 1) {
    format(&r, "%d",
           static_cast<int32_t>(static_cast<uint32_t>(st.mtime)));
    return r;
  }
  // Local standard time: the zone's offset, no daylight saving. The date is
  // broken down from a 32-bit UTC second count; for every such count
  // (1970 to 2106) gmtime_r gives the same fields as utc_breakdown.
  time_t local = static_cast<uint32_t>(st.mtime - plat_timezone_seconds());
  struct tm fields;
  gmtime_r(&local, &fields);
  char date[27];
  if (plat_strftime(date, sizeof date, "%c\n", &fields) == 0) date[0] = '\0';
  format(&r, "{\"permission\":\"%o\",\"size\":%d,\"date\":\"%s\"}", st.mode,
         static_cast<int32_t>(static_cast<uint32_t>(st.size)), date);
  return r;
}

int is_file(const char* path) {
  return plat_find_first(path) == PLAT_FOUND_FILE ? 1 : 0;
}

int is_dir(const char* path) {
  return plat_find_first(path) == PLAT_FOUND_DIR ? 1 : 0;
}

int make_dir(const CText& path) {
  if (path.len > MAX_MAKE_PATH) return 0;
  if (is_dir(path.c_str())) return 0;
  return plat_mkdir(path.c_str()) == 0 ? 1 : 0;
}

int remove_file(const CText& path) {
  if (path.len > MAX_MAKE_PATH) return 0;
  if (!is_file(path.c_str())) return 0;
  return plat_unlink(path.c_str()) == 0 ? 1 : 0;
}

CText list_dir_json(const CText& dir) { return list_dir(dir, true); }

CText list_dir_lines(const CText& dir) { return list_dir(dir, false); }

int copy_file(const char* src, const char* dst) {
  if (strlen(src) > MAX_OPEN_PATH || strlen(dst) > MAX_OPEN_PATH) return -1;
  int in = plat_open_read(src);
  if (in < 0) return -1;
  int out = plat_open_write_trunc(dst);
  if (out < 0) {
    plat_close(in);
    return -1;
  }
  char block[COPY_BLOCK];
  int n;
  while ((n = plat_read(in, block, sizeof block)) > 0) {
    // Unchecked: the result speaks of the opens only, not of the writes.
    plat_write(out, block, n);
  }
  plat_close(in);
  plat_close(out);
  return 0;
}
