// Sessions in memory under one lock, ids from the secure random source,
// the hold a page run keeps on its session until it is saved, and the
// natives that change a page's response header.
#include "pages/sessions.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>

#include "platform/platform.h"
#include "script/engine.h"
#include "script/run_checks.h"
#include "http/config.h"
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

// A session held by a page run from its session_start until its save, and
// the runs waiting for it. A mark lives only while someone holds or waits,
// so there are never more marks than page runs. Under session_lock, which
// a waiting run gives up while it waits.
struct session_mark {
  const CScriptEngine* holder = nullptr;  // none while it passes to a waiter
  int waiting = 0;
};
std::map<CText, session_mark> session_marks;
std::condition_variable session_freed;
// Longest wait between two looks at server_running: a waiting run gives
// up soon after the stop began.
const int SESSION_STOP_POLL_MS = 100;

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

// Under the lock. A run holds one session at a time: it gives back the one
// it held before it takes or waits for another, so that no two runs can
// each hold what the other waits for.
void give_back_locked(const CScriptEngine* engine) {
  for (auto it = session_marks.begin(); it != session_marks.end(); ++it) {
    if (it->second.holder != engine) continue;
    it->second.holder = nullptr;
    if (it->second.waiting == 0) {
      session_marks.erase(it);
    } else {
      session_freed.notify_all();
    }
    return;
  }
}

void give_back_session(CScriptEngine* engine) {
  std::lock_guard<std::mutex> hold(session_lock);
  give_back_locked(engine);
}

// Under the lock: the engine holds the free session under id from now on.
void take_locked(CScriptEngine* engine, session_mark* mark) {
  mark->holder = engine;
  engine->session_end = give_back_session;
}

// Makes the engine the holder of the session id, waiting while another run
// holds it. false when the server began to stop while the run waited: it
// then holds nothing.
bool hold_session(CScriptEngine* engine, const CText& id) {
  std::unique_lock<std::mutex> lock(session_lock);
  auto it = session_marks.find(id);
  if (it != session_marks.end() && it->second.holder == engine) return true;
  give_back_locked(engine);
  session_mark& mark = session_marks[id];
  if (mark.holder) {
    mark.waiting++;
    while (mark.holder && server_running.load())
      session_freed.wait_for(lock,
                             std::chrono::milliseconds(SESSION_STOP_POLL_MS));
    mark.waiting--;
    // Still held: its holder removes the mark as it gives it back.
    if (mark.holder) return false;
  }
  take_locked(engine, &mark);
  return true;
}

// A new id for the engine, held by it: free in the table and among the
// marks, so that no other run holds it or waits for it.
CText hold_new_session(CScriptEngine* engine) {
  std::lock_guard<std::mutex> hold(session_lock);
  give_back_locked(engine);
  CText id;
  do {
    id = draw_id();
  } while ((session_table && session_table->count(id)) ||
           session_marks.count(id));
  take_locked(engine, &session_marks[id]);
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

size_t session_marks_in_use() {
  std::lock_guard<std::mutex> hold(session_lock);
  return session_marks.size();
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
    // Another run of the same session saves first, so that no change of
    // either is lost; a run given up at the stop ends as pages do then.
    if (!hold_session(engine, id)) throw_script_error(SCRIPT_STOPPED_ERROR);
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
  CText new_id = hold_new_session(engine);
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
