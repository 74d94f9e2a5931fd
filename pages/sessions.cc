// Sessions in memory under one lock, ids from the secure random source,
// and the natives that change a page's response header.
#include "pages/sessions.h"

#include <time.h>

#include <list>
#include <map>
#include <mutex>

#include "platform/platform.h"
#include "script/engine.h"
#include "http/header.h"

namespace {

const char ID_ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
const int ID_LENGTH = 26;
const int64_t SECONDS_PER_400_YEARS = int64_t{146097} * 86400;

// Each session knows its place in the use order; the order points at the
// keys in the table, which stay where they are while their entry lives.
struct session_entry {
  CText json;
  std::list<const CText*>::iterator use;
};

std::mutex session_lock;
std::map<CText, session_entry>* session_table = nullptr;
std::list<const CText*> session_use;  // most recently used first
int64_t session_bytes = 0;

int64_t entry_bytes(const CText& id, const CText& json) {
  return static_cast<int64_t>(id.len) + json.len + SESSION_ENTRY_BYTES;
}

// Under the lock.
void drop_session(std::map<CText, session_entry>::iterator it) {
  session_bytes -= entry_bytes(it->first, it->second.json);
  session_use.erase(it->second.use);
  session_table->erase(it);
}

// Ids decide who is who: drawn from the system's secure random source, so
// that runs on several threads draw different ids nobody can guess.
CText draw_id() {
  CText id;
  while (id.len < ID_LENGTH) {
    unsigned char bytes[32];
    if (plat_random_bytes(bytes, sizeof bytes) != 0) continue;
    for (unsigned char b : bytes) {
      // 252 is 7 times 36: taking only the bytes below it keeps the
      // letters equally likely.
      if (b < 252 && id.len < ID_LENGTH) id.append_char(ID_ALPHABET[b % 36]);
    }
  }
  return id;
}

CScriptEngine* engine_of(void* user) { return static_cast<CScriptEngine*>(user); }

CText* header_of(CScriptEngine* engine) {
  if (engine->response_header->len == 0)
    set_default_header(engine->response_header);
  return engine->response_header;
}

}  // namespace

void session_table_create() {
  std::lock_guard<std::mutex> hold(session_lock);
  if (!session_table) session_table = new std::map<CText, session_entry>;
}

void session_table_free() {
  std::lock_guard<std::mutex> hold(session_lock);
  session_use.clear();
  session_bytes = 0;
  delete session_table;
  session_table = nullptr;
}

bool is_session_id(const CText& id) {
  if (id.len != ID_LENGTH) return false;
  for (int i = 0; i < id.len; i++) {
    char c = id.buf[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool session_lookup(const CText& id, CText* json) {
  if (!is_session_id(id)) return false;
  std::lock_guard<std::mutex> hold(session_lock);
  if (!session_table) return false;
  auto it = session_table->find(id);
  if (it == session_table->end()) return false;
  session_use.splice(session_use.begin(), session_use, it->second.use);
  *json = it->second.json;
  return true;
}

void session_save(const CText& id, const CText& json) {
  if (!is_session_id(id)) return;
  int64_t size = entry_bytes(id, json);
  std::lock_guard<std::mutex> hold(session_lock);
  if (!session_table) return;
  auto it = session_table->find(id);
  if (it != session_table->end()) drop_session(it);
  if (size > SESSION_TABLE_MAX_BYTES) return;
  while (session_bytes + size > SESSION_TABLE_MAX_BYTES && !session_use.empty())
    drop_session(session_table->find(*session_use.back()));
  it = session_table->emplace(id, session_entry{json, {}}).first;
  session_use.push_front(&it->first);
  it->second.use = session_use.begin();
  session_bytes += size;
}

void native_header(CScriptValue* scope, void* user) {
  CText* header = header_of(engine_of(user));
  CText line = scope->child_or_new("str")->value->as_text();
  scope->result_value()->set_int(add_header(header, line.c_str()) == 0 ? 1 : 0);
}

void native_session_start(CScriptValue* scope, void* user) {
  CScriptEngine* engine = engine_of(user);
  CText id = engine->evaluate_text("JSSESSID");
  // "undefined" (no session yet), and any id the server could not have
  // drawn, count as none: the visitor gets a new id, and nothing is ever
  // stored under the other.
  if (is_session_id(id)) {
    CText stored;
    // The text is copied out first: no lock is held while script runs.
    if (session_lookup(id, &stored)) {
      engine->run_script("var _SESSION=" + stored + ";", 1);
    } else {
      engine->run_script("var _SESSION={};", 1);
    }
    scope->result_value()->set_int(0);
    return;
  }
  CText new_id;
  {
    std::lock_guard<std::mutex> hold(session_lock);
    do {
      new_id = draw_id();
    } while (session_table && session_table->count(new_id));
  }
  engine->run_script("var _SESSION={};var sid=\"" + new_id + "\";", 1);
  CText line;
  format(&line, "Set-Cookie: sid=%s;", new_id.c_str());
  int stored = add_header(header_of(engine), line.c_str()) == 0;
  scope->result_value()->set_int(stored ? 1 : 0);
}

void native_setCookie(CScriptValue* scope, void* user) {
  CText* header = header_of(engine_of(user));
  CText name = scope->child_or_new("name")->value->as_text();
  CText value = scope->child_or_new("value")->value->as_text();
  int expire = scope->child_or_new("expire")->value->as_int();
  int64_t when = static_cast<int64_t>(time(nullptr)) + expire;
  // The Windows run-time library breaks down no time before 1970: such a
  // time is moved on by whole 400-year cycles, which keep the calendar and
  // the weekday, and the years are taken back afterwards.
  int cycles = 0;
  while (when < 0) {
    when += SECONDS_PER_400_YEARS;
    cycles++;
  }
  time_t moved = static_cast<time_t>(when);
  struct tm t;
  gmtime_r(&moved, &t);
  t.tm_year -= 400 * cycles;
  CText line;
  format(&line, "Set-Cookie: %s=%s; expires=%s GMT", name.c_str(),
         value.c_str(), http_date_text(t).c_str());
  scope->result_value()->set_int(add_header(header, line.c_str()) == 0 ? 1 : 0);
}
