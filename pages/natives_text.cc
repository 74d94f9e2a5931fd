// The text natives: byte-wise cutting, searching, case mapping, escaping,
// number reading and dates. Expressions are matched in regex_worker.cc.
#include "pages/natives_text.h"

#include <string.h>
#include <time.h>

#include <new>
#include <utility>
#include <vector>

#include "pages/regex_worker.h"
#include "platform/platform.h"
#include "script/run_checks.h"

namespace {

CScriptValue* arg(CScriptValue* scope, const char* name) {
  return scope->child_or_new(name)->value;
}

// A private copy: as_text of a number writes into the argument's value.
CText text_arg(CScriptValue* scope, const char* name) {
  return arg(scope, name)->as_text();
}

int int_arg(CScriptValue* scope, const char* name) {
  return arg(scope, name)->as_int();
}

CText bytes(const char* p, int n) {
  CText t;
  t.append_bytes(p, n);
  return t;
}

int signed_byte(char c) { return static_cast<signed char>(c); }

bool is_blank(char c) { return static_cast<signed char>(c) <= 32; }

void return_text(CScriptValue* scope, const CText& text) {
  scope->result_value()->set_text(text);
}

// A text made for the result is moved there rather than copied.
void return_text(CScriptValue* scope, CText&& text) {
  scope->result_value()->set_text(std::move(text));
}

void return_int(CScriptValue* scope, int v) {
  scope->result_value()->set_int(v);
}

// The escape of t (a text helper that maps each byte alone, so that the
// escapes of its pieces joined are the escape of the whole) made piece by
// piece, reading the stop time between the pieces. A result too long for a
// text is refused as the whole escape refuses it: the empty text.
CText escape_in_pieces(const CText& t, CText (CText::*escape)() const) {
  if (t.len <= STOP_CHECK_BYTES) return (t.*escape)();
  CStopMeter meter;
  CText out;
  bool refused = false;
  in_stop_pieces(&meter, t.len, [&](int64_t from, int64_t to) {
    if (refused) return;
    CText piece = bytes(t.buf + from, static_cast<int>(to - from));
    CText escaped = (piece.*escape)();
    refused = out.reserve_more(escaped.len) != 0;
    if (!refused) out.append_bytes(escaped.buf, escaped.len);
  });
  if (refused) return CText();
  return out;
}

// The bytes of the element, or "null" for a missing one (*missing then
// true).
CText element_text(CScriptValue* array, int i, bool* missing) {
  CScriptValue* v = array->element_at(i);
  CText t = v->as_text();
  *missing = v->refs == 0;
  if (*missing) delete v;  // a missing element's null is ours
  return t;
}

}  // namespace

void native_String_trim(CScriptValue* scope, void*) {
  return_text(scope, text_arg(scope, "this").trim());
}

void native_String_rtrim(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  int n = t.len;
  while (n > 0 && is_blank(t.buf[n - 1])) n--;
  return_text(scope, bytes(t.buf, n));
}

void native_String_ltrim(CScriptValue* scope, void*) {
  return_text(scope, text_arg(scope, "this").ltrim());
}

void native_charToInt(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "ch");
  return_int(scope, t.len > 0 ? signed_byte(t.buf[0]) : 0);
}

void native_String_indexOf(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  CText search = text_arg(scope, "search");
  const char* found = strstr(t.buf, search.buf);
  return_int(scope, found ? static_cast<int>(found - t.buf) : -1);
}

void native_String_substring(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  int lo = int_arg(scope, "lo"), hi = int_arg(scope, "hi");
  if (hi <= lo || lo < 0 || hi > t.len) {
    return_text(scope, CText());
    return;
  }
  return_text(scope, bytes(t.buf + lo, hi - lo));
}

void native_String_substr(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  int lo = int_arg(scope, "lo"), count = int_arg(scope, "hi");
  if (count < 1 || lo < 0 || static_cast<int64_t>(lo) + count > t.len) {
    return_text(scope, CText());
    return;
  }
  return_text(scope, bytes(t.buf + lo, count));
}

void native_String_charAt(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  int pos = int_arg(scope, "pos");
  return_text(scope, pos >= 0 && pos < t.len ? bytes(t.buf + pos, 1) : CText());
}

void native_String_charCodeAt(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  int pos = int_arg(scope, "pos");
  return_int(scope, pos >= 0 && pos < t.len ? signed_byte(t.buf[pos]) : 0);
}

void native_String_fromCharCode(CScriptValue* scope, void*) {
  char c = static_cast<char>(int_arg(scope, "char") & 0xff);
  return_text(scope, c ? bytes(&c, 1) : CText());
}

// The remaining text is followed by an offset rather than copied after
// every piece, so long texts split in linear time.
void native_String_split(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  CText separator = text_arg(scope, "separator");
  CScriptValue* result = scope->result_value();
  result->make_array();
  // The search ends at the separator's first NUL, and so does its length.
  int separator_len = static_cast<int>(strlen(separator.buf));
  int count = 0, from = 0;
  CStopMeter meter;
  if (separator_len > 0) {
    const char* found;
    while ((found = strstr(t.buf + from, separator.buf)) != nullptr) {
      int p = static_cast<int>(found - t.buf);
      meter.spend(int64_t{p} - from + separator_len + STOP_CHECK_ELEMENT_BYTES);
      CText piece = bytes(t.buf + from, p - from);
      result->set_element(count++, new CScriptValue(piece, STRING));
      from = p + separator_len;
    }
  }
  if (from < t.len) {
    CText piece = bytes(t.buf + from, t.len - from);
    result->set_element(count, new CScriptValue(piece, STRING));
  }
}

// Text behind the last replacement is never searched again, so the result
// is built in one pass instead of rebuilding the text at each occurrence.
void native_String_replace(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  CText before = text_arg(scope, "before");
  CText after = text_arg(scope, "after");
  int before_len = static_cast<int>(strlen(before.buf));
  if (before_len == 0) {
    return_text(scope, t);
    return;
  }
  CText out;
  int from = 0;
  const char* found;
  CStopMeter meter;
  while ((found = strstr(t.buf + from, before.buf)) != nullptr) {
    int p = static_cast<int>(found - t.buf);
    meter.spend(int64_t{p} - from + before_len + after.len +
                STOP_CHECK_ELEMENT_BYTES);
    // A result too long for a text: the refusal ends the page.
    if (out.reserve_more(static_cast<int64_t>(p - from) + after.len) != 0) return;
    out.append_bytes(t.buf + from, p - from);
    out.append_bytes(after.buf, after.len);
    from = p + before_len;
  }
  out.append_bytes(t.buf + from, t.len - from);
  return_text(scope, std::move(out));
}

void native_String_preg_replace(CScriptValue* scope, void*) {
  CText subject = text_arg(scope, "this");
  CScriptValue* pattern = arg(scope, "pattern");
  CScriptValue* replace = arg(scope, "replace");
  CText result;
  try {
    std::vector<CText> patterns, replacements;
    int count = pattern->element_count();
    if ((pattern->flags & ARRAY) && count > 0) {
      if ((replace->flags & ARRAY) && replace->element_count() == count) {
        CStopMeter meter;
        for (int i = 0; i < count; i++) {
          meter.spend_elements(1);
          bool missing, unused;
          patterns.push_back(element_text(pattern, i, &missing));
          replacements.push_back(element_text(replace, i, &unused));
          // A missing pattern reads "null", which the worker stops at: the
          // pairs behind it are never applied, so they are not read, and
          // one member far past the others costs no more than the others.
          if (missing) break;
        }
      }
    } else {
      patterns.push_back(pattern->as_text());
      replacements.push_back(replace->as_text());
    }
    preg_replace_pairs(&result, subject, patterns, replacements);
  } catch (const std::bad_alloc&) {
    // More pairs than fit in memory.
    result = subject;
  }
  // Matching that the stop time cut short gave the subject back: the page
  // ends here, as it would at its next call.
  check_script_stopped();
  return_text(scope, result);
}

void native_String_addSlashes(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  auto escaped = [](char c) {
    return c == '"' || c == '\'' || c == '\\' || c == '\0';
  };
  // Measured first: byte by byte the text would grow in 16-byte steps,
  // copying itself at each one.
  CStopMeter meter;
  const char* in = t.buf;
  int64_t n = t.len;
  in_stop_pieces(&meter, t.len, [&](int64_t from, int64_t to) {
    int64_t more = 0;
    for (int64_t i = from; i < to; i++) more += escaped(in[i]);
    n += more;
  });
  CText out;
  if (out.reserve(n) != 0) return;  // the refusal ends the page
  in_stop_pieces(&meter, t.len, [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; i++) {
      char c = in[i];
      if (escaped(c)) out.append_char('\\');
      out.append_char(c);
    }
  });
  return_text(scope, std::move(out));
}

void native_String_toLowerCase(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  CStopMeter meter;
  char* b = t.buf;
  in_stop_pieces(&meter, t.len, [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; i++) {
      if (b[i] >= 'A' && b[i] <= 'Z') b[i] += 'a' - 'A';
    }
  });
  return_text(scope, std::move(t));
}

void native_String_toUpperCase(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "this");
  CStopMeter meter;
  char* b = t.buf;
  in_stop_pieces(&meter, t.len, [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; i++) {
      if (b[i] >= 'a' && b[i] <= 'z') b[i] -= 'a' - 'A';
    }
  });
  return_text(scope, std::move(t));
}

void native_String_toDateString(CScriptValue* scope, void*) {
  CText seconds_text = text_arg(scope, "this");
  CText format = text_arg(scope, "format");
  int32_t seconds = plat_atoi(seconds_text.buf);
  struct tm local;
  time_t when = static_cast<time_t>(seconds);
  if (seconds < 0 || localtime_r(&when, &local) == nullptr) {
    return_text(scope, CText());
    return;
  }
  char buf[128] = {0};
  // A text that does not fit gives 0, and the buffer may then hold a cut
  // piece of it: that piece is not the date asked for.
  size_t n = plat_strftime(buf, sizeof buf, format.buf, &local);
  return_text(scope, n > 0 ? CText(buf) : CText());
}

void native_Date(CScriptValue* scope, void*) {
  CText out;
  format(&out, "%lld", static_cast<long long>(time(nullptr)));
  return_text(scope, out);
}

void native_Integer_parseInt(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "str");
  return_int(scope, plat_strtol(t.buf, nullptr, 0));
}

void native_Integer_valueOf(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "str");
  return_int(scope, t.len == 1 ? signed_byte(t.buf[0]) : 0);
}

void native_htmlspecialchars(CScriptValue* scope, void*) {
  // Read in place: the escaped text is a new one anyway.
  return_text(scope, escape_in_pieces(arg(scope, "uri")->as_text(),
                                      &CText::html_escape));
}

void native_encodeURI(CScriptValue* scope, void*) {
  return_text(scope, escape_in_pieces(text_arg(scope, "uri"), &CText::url_encode));
}

void native_dirname(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "uri");
  int n = t.len;
  while (n > 0 && t.buf[n - 1] != '/') n--;
  return_text(scope, n == 0 ? CText("/") : bytes(t.buf, n - 1));
}

void native_basename(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "uri");
  int n = t.len;
  while (n > 0 && t.buf[n - 1] != '/') n--;
  return_text(scope, bytes(t.buf + n, t.len - n));
}

void native_extractFileExt(CScriptValue* scope, void*) {
  CText t = text_arg(scope, "uri");
  for (int i = t.len - 1; i >= 1; i--) {
    if (t.buf[i] == '.') {
      return_text(scope, bytes(t.buf + i + 1, t.len - i - 1));
      return;
    }
  }
  return_text(scope, t);
}
