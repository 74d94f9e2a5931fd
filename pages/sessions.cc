// Sessions in memory under one lock, ids from the secure random source,
// and the natives that change a page's response header.
#include "pages/sessions.h"

#include <string.h>
#include <time.h>

#include <map>
#include <mutex>

#include "platform/platform.h"
#include "script/engine.h"
#include "http/header.h"

namespace {

const char ID_ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
const int ID_LENGTH = 26;

std::mutex session_lock;
std::map<CText, CText>* session_table = nullptr;

void store_session(const CText& id, const CText& json) { session_save(id, json); }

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

bool is_undefined_text(const CText& t) {
  return t.len == 9 && memcmp(t.buf, "undefined", 9) == 0;
}

}  // namespace

void session_table_create() {
  std::lock_guard<std::mutex> hold(session_lock);
  if (!session_table) session_table = new std::map<CText, CText>;
  session_store = store_session;
}

void session_table_free() {
  std::lock_guard<std::mutex> hold(session_lock);
  session_store = nullptr;
  delete session_table;
  session_table = nullptr;
}

bool session_lookup(const CText& id, CText* json) {
  std::lock_guard<std::mutex> hold(session_lock);
  if (!session_table) return false;
  auto it = session_table->find(id);
  if (it == session_table->end()) return false;
  *json = it->second;
  return true;
}

void session_save(const CText& id, const CText& json) {
  std::lock_guard<std::mutex> hold(session_lock);
  if (session_table) (*session_table)[id] = json;
}

void native_header(CScriptValue* scope, void* user) {
  CText* header = header_of(engine_of(user));
  CText line = scope->child_or_new("str")->value->as_text();
  scope->result_value()->set_int(add_header(header, line.c_str()) == 0 ? 1 : 0);
}

void native_session_start(CScriptValue* scope, void* user) {
  CScriptEngine* engine = engine_of(user);
  CText id = engine->evaluate_text("JSSESSID");
  if (!is_undefined_text(id)) {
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
  time_t when = time(nullptr) + static_cast<time_t>(expire);
  struct tm t;
  gmtime_r(&when, &t);
  CText line;
  format(&line, "Set-Cookie: %s=%s; expires=%s GMT", name.c_str(),
         value.c_str(), http_date_text(t).c_str());
  scope->result_value()->set_int(add_header(header, line.c_str()) == 0 ? 1 : 0);
}
