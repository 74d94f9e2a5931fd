// Fuzz target: any bytes run as a page with the natives that touch
// neither files nor processes: text, regular expressions, output, objects,
// arrays, JSON and Math.
#include <stddef.h>
#include <stdint.h>

#include "pages/natives_math.h"
#include "pages/natives_output.h"
#include "pages/natives_text.h"
#include "script/engine.h"

namespace {

struct row {
  const char* signature;
  native_callback handler;
  bool gets_engine;
};

const row rows[] = {
    {"function exec(jsCode)", native_exec, true},
    {"function eval(jsCode)", native_eval, true},
    {"function trace()", native_trace, true},
    {"function Object.dump()", native_Object_dump, true},
    {"function Object.clone()", native_Object_clone, false},
    {"function Object.keys(obj)", native_Object_keys, false},
    {"function charToInt(ch)", native_charToInt, false},
    {"function Math.rand()", native_Math_rand, false},
    {"function Math.randInt(min, max)", native_Math_randInt, false},
    {"function Integer.parseInt(str)", native_Integer_parseInt, false},
    {"function Integer.valueOf(str)", native_Integer_valueOf, false},
    {"function encodeURI(uri)", native_encodeURI, false},
    {"function dirname(uri)", native_dirname, false},
    {"function basename(uri)", native_basename, false},
    {"function String.indexOf(search)", native_String_indexOf, false},
    {"function String.substring(lo,hi)", native_String_substring, false},
    {"function String.substr(lo,hi)", native_String_substr, false},
    {"function String.charAt(pos)", native_String_charAt, false},
    {"function String.charCodeAt(pos)", native_String_charCodeAt, false},
    {"function String.fromCharCode(char)", native_String_fromCharCode, false},
    {"function String.split(separator)", native_String_split, false},
    {"function String.replace(before,after)", native_String_replace, false},
    {"function String.preg_replace(pattern,replace)", native_String_preg_replace,
     false},
    {"function String.addSlashes()", native_String_addSlashes, false},
    {"function String.toLowerCase()", native_String_toLowerCase, false},
    {"function String.toUpperCase()", native_String_toUpperCase, false},
    {"function String.toDateString(format)", native_String_toDateString, false},
    {"function Date()", native_Date, false},
    {"function JSON.stringify(obj, replacer)", native_JSON_stringify, false},
    {"function Array.contains(obj)", native_Array_contains, false},
    {"function Array.remove(obj)", native_Array_remove, false},
    {"function Array.join(separator)", native_Array_join, false},
    {"function String.trim()", native_String_trim, false},
    {"function String.rtrim()", native_String_rtrim, false},
    {"function String.ltrim()", native_String_ltrim, false},
    {"function print(text)", native_print, true},
    {"function htmlspecialchars(uri)", native_htmlspecialchars, false},
    {"function extractFileExt(uri)", native_extractFileExt, false},
    {"function Math.round(a)", native_Math_round, false},
    {"function Math.pow(a,b)", native_Math_pow, false},
    {"function Math.range(x,a,b)", native_Math_range, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  CText text;
  text.append_bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  CScriptEngine engine(PLAT_NO_SOCKET);
  for (const row& r : rows)
    engine.register_native(r.signature, r.handler, r.gets_engine ? &engine : nullptr);
  try {
    engine.run_script(text, 1);
  } catch (CScriptException* e) {
    delete e;
  }
  return 0;
}
