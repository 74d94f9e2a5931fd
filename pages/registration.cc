// The registration table: one row per native, in the order pages see them
// (trace() shows the root's children in this order). Rows of natives that
// are not built yet (system bridges, the database, MP3 tags) come with them.
#include "pages/registration.h"

#include <string.h>

#include "pages/natives_db.h"
#include "pages/natives_files.h"
#include "pages/natives_jconv.h"
#include "pages/natives_math.h"
#include "pages/natives_net.h"
#include "pages/natives_output.h"
#include "pages/natives_system.h"
#include "pages/natives_text.h"
#include "pages/sessions.h"
#include "script/engine.h"

namespace {

// print for pages: the text joins the bytes waiting to be sent, so that a
// page printing row by row makes few system calls.
void page_print(CScriptValue* scope, void* user) {
  // The print row sets gets_engine, so register_picked passes the engine itself as user; the set
  // built by set_of is given the same flag.
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  // The argument named text in the row's signature "print(text)", read as a text; its buf and len
  // are what send_out is handed.
  const CText& text = scope->child_or_new("text")->value->as_text();
  engine->collect_output();
  engine->send_out(text.buf, text.len);
}

// Each row pairs a signature with its handler and whether the handler gets the engine as user.
// Only exec, eval, trace, Object.dump, header, session_start, setCookie and print set that flag
// here. native_row_named matches on the name between "function " and "(", so a row's signature has
// to keep that form.
const native_row builtin_rows[] = {
    {"function exec(jsCode)", native_exec, true},
    {"function eval(jsCode)", native_eval, true},
    {"function trace()", native_trace, true},
    {"function Object.dump()", native_Object_dump, true},
    {"function Object.clone()", native_Object_clone, false},
    {"function Object.keys(obj)", native_Object_keys, false},
    {"function charToInt(ch)", native_charToInt, false},
    {"function command(path)", native_command, false},
    {"function header(str)", native_header, true},
    {"function session_start()", native_session_start, true},
    {"function setCookie(name,value,expire)", native_setCookie, true},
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
    {"function getLocalAddress()", native_getLocalAddress, false},
    {"function String.toLowerCase()", native_String_toLowerCase, false},
    {"function String.toUpperCase()", native_String_toUpperCase, false},
    {"function String.toDateString(format)", native_String_toDateString, false},
    {"function Date()", native_Date, false},
    {"function String.jconv(format)", native_String_jconv, false},
    {"function DBConnect(dbn)", native_DBConnect, false},
    {"function String.DBDisConnect()", native_String_DBDisConnect, false},
    {"function String.SQL(sqltext)", native_String_SQL, false},
    {"function JSON.mp3id3tag(path)", native_JSON_mp3id3tag, false},
    {"function JSON.stringify(obj, replacer)", native_JSON_stringify, false},
    {"function Array.contains(obj)", native_Array_contains, false},
    {"function Array.remove(obj)", native_Array_remove, false},
    {"function Array.join(separator)", native_Array_join, false},
    {"function String.trim()", native_String_trim, false},
    {"function String.rtrim()", native_String_rtrim, false},
    {"function String.ltrim()", native_String_ltrim, false},
    {"function print(text)", page_print, true},
    {"function htmlspecialchars(uri)", native_htmlspecialchars, false},
    {"function file_exists(path)", native_file_exists, false},
    {"function dir_exists(path)", native_dir_exists, false},
    {"function scandir(uri)", native_scandir, false},
    {"function extractFileExt(uri)", native_extractFileExt, false},
    {"function file_stat(path)", native_file_stat, false},
    {"function filedate(path)", native_filedate, false},
    {"function loadFromFile(path)", native_loadFromFile, false},
    {"function loadFromCSV(path)", native_loadFromCSV, false},
    {"function unlink(path)", native_unlink, false},
    {"function touch(path)", native_touch, false},
    {"function rename(pathf,patht)", native_rename, false},
    {"function mkdir(path)", native_mkdir, false},
    {"function rmdir(path)", native_rmdir, false},
    {"function saveToFile(path,data)", native_saveToFile, false},
    {"function copy(pathf,patht)", native_copy, false},
    {"function shutdown(password)", native_shutdown, false},
    {"function ssdp()", native_ssdp, false},
    {"function restful(method,url,send)", native_restful, false},
};

// Kept apart from builtin_rows so that register_math_natives can install them on their own. No row
// here gets the engine.
const native_row math_rows[] = {
    {"function Math.abs(a)", native_Math_abs, false},
    {"function Math.round(a)", native_Math_round, false},
    {"function Math.min(a,b)", native_Math_min, false},
    {"function Math.max(a,b)", native_Math_max, false},
    {"function Math.range(x,a,b)", native_Math_range, false},
    {"function Math.sign(a)", native_Math_sign, false},
    {"function Math.PI()", native_Math_PI, false},
    {"function Math.toDegrees(a)", native_Math_toDegrees, false},
    {"function Math.toRadians(a)", native_Math_toRadians, false},
    {"function Math.sin(a)", native_Math_sin, false},
    {"function Math.asin(a)", native_Math_asin, false},
    {"function Math.cos(a)", native_Math_cos, false},
    {"function Math.acos(a)", native_Math_acos, false},
    {"function Math.tan(a)", native_Math_tan, false},
    {"function Math.atan(a)", native_Math_atan, false},
    {"function Math.sinh(a)", native_Math_sinh, false},
    {"function Math.asinh(a)", native_Math_asinh, false},
    {"function Math.cosh(a)", native_Math_cosh, false},
    {"function Math.acosh(a)", native_Math_acosh, false},
    {"function Math.tanh(a)", native_Math_tanh, false},
    {"function Math.atanh(a)", native_Math_atanh, false},
    {"function Math.E()", native_Math_E, false},
    {"function Math.log(a)", native_Math_log, false},
    {"function Math.log10(a)", native_Math_log10, false},
    {"function Math.exp(a)", native_Math_exp, false},
    {"function Math.pow(a,b)", native_Math_pow, false},
    {"function Math.sqr(a)", native_Math_sqr, false},
    {"function Math.sqrt(a)", native_Math_sqrt, false},
};

}  // namespace

namespace {

// Reading the signatures costs more than installing them: each set is read
// once per process and installed into every engine.
// The natives that may wait on a program, the network (loadFromFile of an
// "http://" name too), a worker, a table or another run of the session:
// the client has what was printed before they start.
const native_callback waiting_handlers[] = {
    native_command,      native_restful,     native_ssdp,
    native_loadFromFile, native_session_start,
    native_DBConnect,    native_String_SQL,  native_String_DBDisConnect,
    native_shutdown,     native_getLocalAddress, native_String_preg_replace,
};

// The natives that only read their arguments as texts or numbers: each
// gets the caller's value, which a copy would only repeat.
const native_callback reading_handlers[] = {
    native_charToInt,         native_Integer_parseInt,
    native_Integer_valueOf,   native_encodeURI,
    native_dirname,           native_basename,
    native_String_indexOf,    native_String_substring,
    native_String_substr,     native_String_charAt,
    native_String_charCodeAt, native_String_fromCharCode,
    native_String_split,      native_String_replace,
    native_String_toDateString, page_print,
    native_htmlspecialchars,  native_extractFileExt,
    native_Math_randInt,      native_Math_abs,
    native_Math_round,        native_Math_min,
    native_Math_max,          native_Math_range,
    native_Math_sign,         native_Math_toDegrees,
    native_Math_toRadians,    native_Math_sin,
    native_Math_asin,         native_Math_cos,
    native_Math_acos,         native_Math_tan,
    native_Math_atan,         native_Math_sinh,
    native_Math_asinh,        native_Math_cosh,
    native_Math_acosh,        native_Math_tanh,
    native_Math_atanh,        native_Math_log,
    native_Math_log10,        native_Math_exp,
    native_Math_pow,          native_Math_sqr,
    native_Math_sqrt,
};

// A linear search comparing function pointers. It runs once per row each time a set is built, and
// for each row register_picked registers. A handler counts only if the registered function itself
// is listed: a wrapper around a listed native is not found.
template <size_t N>
bool listed(const native_callback (&list)[N], native_callback fn) {
  for (native_callback w : list) {
    if (w == fn) return true;
  }
  return false;
}

// Builds a set from the rows in their order. Each row's waiting and reading flags come from its
// handler's place in the two lists above; a handler in neither gets false for both.
const CNativeSet& set_of(const native_row* rows, size_t n) {
  // Never freed, so the reference returned stays valid for every engine that installs it, however
  // long the engine lives.
  CNativeSet* set = new CNativeSet();  // kept for the process's life
  for (size_t i = 0; i < n; i++)
    set->add(rows[i].signature, rows[i].handler, rows[i].gets_engine,
             listed(waiting_handlers, rows[i].handler),
             listed(reading_handlers, rows[i].handler));
  return *set;
}

// A function-local static: the set is built on the first call only, and the language makes that
// first build happen once even when several threads call at the same time.
const CNativeSet& builtin_set() {
  static const CNativeSet& set =
      set_of(builtin_rows, sizeof builtin_rows / sizeof *builtin_rows);
  return set;
}

// Built lazily, like builtin_set, and apart from it, so installing only the math natives never
// reads the builtin rows.
const CNativeSet& math_set() {
  static const CNativeSet& set =
      set_of(math_rows, sizeof math_rows / sizeof *math_rows);
  return set;
}

}  // namespace

// Every engine installs the same shared set; nothing in the set is copied per engine here.
void register_builtin_natives(CScriptEngine* engine) {
  engine->install_natives(builtin_set());
}

void register_math_natives(CScriptEngine* engine) {
  engine->install_natives(math_set());
}

// Builtins go in before math, the same order page_native_sets lists the two sets in.
void register_page_natives(CScriptEngine* engine) {
  register_builtin_natives(engine);
  register_math_natives(engine);
}

// The same two sets, in the same order, that register_page_natives installs. The vector is
// allocated once and never freed, so the returned reference stays valid after static destruction
// starts.
const std::vector<const CNativeSet*>& page_native_sets() {
  static const std::vector<const CNativeSet*>* sets =
      new std::vector<const CNativeSet*>{&builtin_set(), &math_set()};
  return *sets;
}

namespace {

// Unlike set_of, this registers row by row with register_native. It passes the engine as user only
// for rows with gets_engine and nullptr otherwise, and from the two lists it passes only the
// reading flag.
void register_picked(CScriptEngine* engine, const native_row* rows, size_t n,
                     native_row_pick pick) {
  for (size_t i = 0; i < n; i++) {
    // pick may return rows[i] itself, another row to register in its place, or nullptr. The flags
    // follow the returned row's own handler and gets_engine, not those of rows[i].
    const native_row* row = pick(rows[i]);
    if (row == nullptr) continue;
    engine->register_native(row->signature, row->handler,
                            row->gets_engine ? engine : nullptr,
                            listed(reading_handlers, row->handler));
  }
}

}  // namespace

// Builtin rows are offered to pick before math rows, each table in its own order. So when two
// picked rows register the same signature, the later call is the one made last.
void register_picked_natives(CScriptEngine* engine, native_row_pick pick) {
  register_picked(engine, builtin_rows,
                  sizeof builtin_rows / sizeof *builtin_rows, pick);
  register_picked(engine, math_rows, sizeof math_rows / sizeof *math_rows,
                  pick);
}

// True when the row's name is exactly one of names. names holds count entries, each a bare name
// such as "Math.abs", without "function " or an argument list.
bool native_row_named(const native_row& row, const char* const* names,
                      size_t count) {
  // Every row's signature starts with "function ", so the name begins right after those 9 bytes.
  const char* name = row.signature + strlen("function ");
  for (size_t i = 0; i < count; i++) {
    size_t n = strlen(names[i]);
    // The byte after the prefix must be "(", so only a whole name matches. For example,
    // "String.substr" (13 bytes) does not match "String.substring(lo,hi)", since byte 13 there is
    // "i". It does match "String.substr(lo,hi)". An empty name never matches, because a name's
    // first byte is never "(".
    if (strncmp(name, names[i], n) == 0 && name[n] == '(') return true;
  }
  // No name matched, including when count is 0.
  return false;
}
