// String.jconv and JSON.mp3id3tag: thin layers over the converter and the
// MP3 tag reader, holding the tag lock while the shared fields are used.
#include "pages/natives_jconv.h"

#include <exception>
#include <mutex>

#include "jconv/jconv.h"
#include "pages/mp3_tag.h"
#include "pages/page_context.h"
#include "pages/page_runner.h"
#include "script/run_checks.h"

const char MP3_EMPTY_TEMPLATE[] =
    "{\"title\":\"\",\"album\":\"\",\"artist\":\"\",\"year\":\"\","
    "\"comment\":\"\"}";

namespace {

const CText& arg(CScriptValue* scope, const char* name) {
  return scope->child_or_new(name)->value->as_text();
}

CText field_json(const char* key, const char* value, bool last) {
  CText out = "\"";
  out += key;
  out += "\":\"";
  out += json_escape(CText(value)).c_str();
  out += last ? "\"" : "\",";
  return out;
}

// Called with the tag lock held.
CText tag_json(const CText& path) {
  id3_clear();
  if (read_id3v1(path.c_str()) != 0) {
    if (read_id3v2(path.c_str()) != 0 || id3_title[0] == '\0')
      return MP3_EMPTY_TEMPLATE;
  }
  CText out = "{";
  out += field_json("title", id3_title, false).c_str();
  out += field_json("album", id3_album, false).c_str();
  out += field_json("artist", id3_artist, false).c_str();
  out += field_json("year", id3_year, false).c_str();
  out += field_json("comment", id3_comment, true).c_str();
  out += "}";
  return out;
}

}  // namespace

void native_String_jconv(CScriptValue* scope, void*) {
  CText result;
  try {
    CText text = arg(scope, "this");
    CText format = arg(scope, "format");
    result = jconv_text(&text, format.c_str(), script_stop_due);
  } catch (const std::exception&) {
    result = CText();
  }
  // A conversion that the stop time cut short gave the empty text: the
  // page ends here, as it would at its next call.
  check_script_stopped();
  scope->result_value()->set_text(result);
}

void native_JSON_mp3id3tag(CScriptValue* scope, void*) {
  CText result;
  try {
    CText path = page_path(arg(scope, "path").c_str());
    std::lock_guard<std::mutex> hold(mp3_tag_lock());
    result = tag_json(path);
  } catch (const std::exception&) {
    result = MP3_EMPTY_TEMPLATE;
  }
  scope->result_value()->set_text(result);
}
