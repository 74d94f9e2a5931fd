// Values written as text: quoted literals, kind words, script source, the
// JSON layout and the tree dump sent to a client. Values are in value.cc.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "script/run_checks.h"
#include "script/value.h"

namespace {

// Room for n more bytes, doubling: CText grows exactly, and a JSON text is
// built from many small pieces. 0, or TEXT_TOO_LONG (the text refused, and
// marked the refusal for the engine).
int make_room(CText* out, int64_t n) {
  const int64_t need = static_cast<int64_t>(out->len) + n;
  if (need < out->cap) return 0;
  int64_t room = std::max<int64_t>(need, 2 * static_cast<int64_t>(out->cap));
  if (room > TEXT_MAX_LEN) room = need;
  return out->reserve(room);
}

void append_grow(CText* out, const char* p, int n) {
  if (make_room(out, n) == 0) out->append_bytes(p, n);
}

void append_grow(CText* out, const char* s) {
  append_grow(out, s, static_cast<int>(strlen(s)));
}

void append_grow(CText* out, const CText& t) { append_grow(out, t.buf, t.len); }

void append_grow(CText* out, const std::string& s) {
  append_grow(out, s.data(), static_cast<int>(s.size()));
}

// Keep in step with the double-quoted string escapes of the tokenizer:
// every byte written here must read back as itself. n is at most a piece
// of STOP_CHECK_BYTES.
[[gnu::always_inline]] inline int64_t quoted_size(const unsigned char* in, int n) {
  int64_t size = 0;
  for (int i = 0; i < n; i++) {
    const unsigned char c = in[i];
    if (c == 0x07 || c == '\n' || c == '\r' || c == '"' || c == '\\') {
      size += 2;
    } else if (c >= 0x20 && c <= 0x7F) {
      size += 1;
    } else {
      size += 4;
    }
  }
  return size;
}

// Writes what quoted_size measured; the end of what was written.
[[gnu::always_inline]] inline char* write_quoted(const unsigned char* in, int n,
                                                 char* p) {
  static const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < n; i++) {
    const unsigned char c = in[i];
    switch (c) {
      case 0x07: *p++ = '\\'; *p++ = 'a'; break;
      case '\n': *p++ = '\\'; *p++ = 'n'; break;
      case '\r': *p++ = '\\'; *p++ = 'r'; break;
      case '"': *p++ = '\\'; *p++ = '"'; break;
      case '\\': *p++ = '\\'; *p++ = '\\'; break;
      default:
        if (c >= 0x20 && c <= 0x7F) {
          *p++ = static_cast<char>(c);
        } else {
          *p++ = '\\';
          *p++ = 'x';
          *p++ = hex[c >> 4];
          *p++ = hex[c & 0xF];
        }
    }
  }
  return p;
}

// A text longer than a piece, measured and written piece by piece with the
// stop time read between them, so that a stop ends the quoting of a long
// text too.
void append_quoted_in_pieces(CText* out, const CText& text) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.buf);
  CStopMeter meter;
  int64_t size = 2;
  in_stop_pieces(&meter, text.len, [&](int64_t from, int64_t to) {
    size += quoted_size(in + from, static_cast<int>(to - from));
  });
  if (make_room(out, size) != 0) return;
  char* p = out->buf + out->len;
  *p++ = '"';
  in_stop_pieces(&meter, text.len, [&](int64_t from, int64_t to) {
    p = write_quoted(in + from, static_cast<int>(to - from), p);
  });
  *p++ = '"';
  out->len = static_cast<int32_t>(p - out->buf);
  *p = '\0';
}

void append_quoted(CText* out, const CText& text) {
  // When the quotes alone do not fit, the bytes need no counting.
  if (static_cast<int64_t>(out->len) + text.len + 2 > TEXT_MAX_LEN) {
    mark_text_refused();
    return;
  }
  // A shorter text counts as output where it is written (see write_json).
  if (text.len > STOP_CHECK_BYTES) {
    append_quoted_in_pieces(out, text);
    return;
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.buf);
  // One pass to measure, one to write into the room made for it.
  if (make_room(out, 2 + quoted_size(in, text.len)) != 0) return;
  char* p = out->buf + out->len;
  *p++ = '"';
  p = write_quoted(in, text.len, p);
  *p++ = '"';
  out->len = static_cast<int32_t>(p - out->buf);
  *p = '\0';
}

void append_literal(CText* out, CScriptValue* v) {
  if (v->flags & NUMERIC_KINDS) {
    append_grow(out, v->as_text());
  } else if (v->flags & FUNCTION) {
    append_grow(out, "function (");
    for (CScriptSlot* s = v->first_child; s; s = s->next) {
      if (s != v->first_child) append_grow(out, ",");
      append_grow(out, s->name);
    }
    append_grow(out, ") ");
    append_grow(out, v->text_value);
  } else if (v->flags & STRING) {
    append_quoted(out, v->text_value);
  } else {
    append_grow(out, "undefined");
  }
}

// An index name as "%d" writes it: "0", or digits without a leading zero.
// Reads up to the first NUL, as the name comparison does. -1 otherwise.
int64_t index_of_name(const char* name) {
  if (name[0] == '0') return name[1] == '\0' ? 0 : -1;
  int64_t n = 0;
  int i = 0;
  for (; name[i] >= '0' && name[i] <= '9'; i++) {
    if (i == 10) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return i > 0 && name[i] == '\0' ? n : -1;
}

// The values of elements 0 .. count - 1, each the first child named by its
// index as element_at finds it, or null for a hole. One walk of the child
// list instead of one walk per element. The walk passes every child; those
// that are not written (past the cap, members by name) count on a meter of
// their own, the others as output (see write_json).
std::vector<CScriptValue*> array_elements(const CScriptValue* v, int count) {
  std::vector<CScriptValue*> elements(count > 0 ? count : 0, nullptr);
  CStopMeter meter;
  for (CScriptSlot* s = v->first_child; s; s = s->next) {
    const int64_t i = index_of_name(s->name.buf);
    if (i >= 0 && i < count && !elements[i]) {
      elements[i] = s->value;
    } else {
      meter.spend_elements(1);
    }
  }
  return elements;
}

const int JSON_ARRAY_CAP = 10000;  // elements written per array

// One object or array being written.
struct json_frame {
  CScriptValue* value;
  bool is_object;
  CScriptSlot* next_member;            // objects
  std::vector<CScriptValue*> elements;  // arrays; null for a hole
  size_t next_element;
};

// Writes value at the depth given and, for an object or array, opens it
// on the stack. A cycle or a value below the depth limit is written "null".
void json_begin(CText* out, CScriptValue* v, size_t depth, std::string* pad,
                std::vector<json_frame>* frames,
                std::unordered_set<const CScriptValue*>* path) {
  if (!v || depth > static_cast<size_t>(VALUE_OUTPUT_DEPTH) ||
      (v->first_child && path->count(v))) {
    append_grow(out, "null");
    return;
  }
  if (v->flags & OBJECT) {
    append_grow(out, "{ \n");
    frames->push_back({v, true, v->first_child, {}, 0});
  } else if (v->flags & ARRAY) {
    append_grow(out, "[\n");
    int count = v->element_count();
    if (count > JSON_ARRAY_CAP) count = JSON_ARRAY_CAP;
    frames->push_back({v, false, nullptr, array_elements(v, count), 0});
  } else {
    append_literal(out, v);
    return;
  }
  pad->append("  ");
  path->insert(v);
}

}  // namespace

CText quote_text(const CText& text) {
  CText out;
  append_quoted(&out, text);
  return out;
}

CText CScriptValue::kind_names() const {
  struct word {
    int32_t bit;
    const char* text;
  };
  static const word words[] = {
      {FUNCTION, "FUNCTION "}, {OBJECT, "OBJECT "},   {ARRAY, "ARRAY "},
      {NATIVE, "NATIVE "},     {DOUBLE, "DOUBLE "},   {INTEGER, "INTEGER "},
      {STRING, "STRING "},
  };
  CText out;
  for (const word& w : words) {
    if (flags & w.bit) out += w.text;
  }
  return out;
}

CText CScriptValue::literal_text() {
  CText out;
  append_literal(&out, this);
  return out;
}

// Iterative, so that a deep tree needs no deep recursion; the path from the
// top is kept in a set to find cycles.
void CScriptValue::write_json(CText* out, const CText& indent) {
  std::string pad(indent.buf, indent.len);
  std::vector<json_frame> frames;
  std::unordered_set<const CScriptValue*> path;
  json_begin(out, this, 0, &pad, &frames, &path);
  // Every pass writes, so the output's length measures the work: the stop
  // time is read after each STOP_CHECK_BYTES of it.
  int64_t stop_check_at = int64_t{out->len} + STOP_CHECK_BYTES;
  // A text that refused to grow ends the writing; the caller sees the mark.
  while (!frames.empty() && !text_refused()) {
    if (out->len >= stop_check_at) {
      stop_check_at = int64_t{out->len} + STOP_CHECK_BYTES;
      check_script_stopped();
    }
    json_frame& f = frames.back();
    CScriptValue* next = nullptr;
    if (f.is_object && f.next_member) {
      CScriptSlot* s = f.next_member;
      if (s != f.value->first_child) append_grow(out, ",\n");
      f.next_member = s->next;
      append_grow(out, pad);
      append_quoted(out, s->name);
      append_grow(out, " : ");
      next = s->value;
    } else if (!f.is_object && f.next_element < f.elements.size()) {
      if (f.next_element > 0) append_grow(out, ",\n");
      next = f.elements[f.next_element++];
      if (!next) {
        append_grow(out, "null");  // a hole
        continue;
      }
    } else {
      pad.resize(pad.size() - 2);
      append_grow(out, "\n");
      append_grow(out, pad);
      append_grow(out, f.is_object ? "}" : "]");
      path.erase(f.value);
      frames.pop_back();
      continue;
    }
    json_begin(out, next, frames.size(), &pad, &frames, &path);  // f is stale
  }
}

// Iterative like write_json; a cycle or a value below the depth limit is
// not dumped, and neither are its children.
void CScriptValue::dump_tree(plat_socket s, const CText& indent,
                             CScriptSlot* slot) {
  struct frame {
    CScriptValue* value;
    CScriptSlot* next;
  };
  std::string pad(indent.buf, indent.len);
  CText line;
  CStopMeter meter;
  auto send_line = [&](CScriptValue* v, const char* name) {
    format(&line, "%s'%s' = '%s' %s\n", pad.c_str(), name, v->as_text().buf,
           v->kind_names().buf);
    plat_send(s, line.buf, line.len);  // a client that went away is ignored
    meter.spend(STOP_CHECK_ELEMENT_BYTES + line.len);
  };
  send_line(this, slot ? slot->name.buf : "");
  if (!first_child) return;
  std::vector<frame> frames;
  std::unordered_set<const CScriptValue*> path;
  frames.push_back({this, first_child});
  path.insert(this);
  pad.push_back(' ');
  while (!frames.empty()) {
    frame& f = frames.back();
    CScriptSlot* child = f.next;
    if (!child) {
      path.erase(f.value);
      frames.pop_back();
      pad.pop_back();
      continue;
    }
    f.next = child->next;
    CScriptValue* v = child->value;
    if (frames.size() > static_cast<size_t>(VALUE_OUTPUT_DEPTH) ||
        (v->first_child && path.count(v))) {
      continue;
    }
    send_line(v, child->name.buf);
    if (v->first_child) {
      frames.push_back({v, v->first_child});  // f is stale now
      path.insert(v);
      pad.push_back(' ');
    }
  }
}
