// The engine core: construction and end, the entry points run_script and
// evaluate_slot with their error reports, the response header, template
// text buffering and sock_printf.
#include "script/engine.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "script/engine_internal.h"
#include "script/run_checks.h"
#include "http/header.h"

namespace {
// Stack kept below the deepest script frame for natives and the system.
const size_t STACK_RESERVE_BYTES = 512u << 10;
// Bytes for the client are sent in pieces of about this size.
const int SEND_BUFFER_BYTES = 16 << 10;
// An error report takes no more call-stack lines once it holds this much.
// Every run nested in another (exec, eval) lists the whole stack again, so
// in full the report would grow with the square of the nesting, and its
// building with the cube; the deepest plain recursion lists well below it.
const int REPORT_LINES_BYTES = 1 << 20;
// Engines alive on this thread: a thread's lent natives are made only
// while there are none, so that no engine's mark is older than they are.
thread_local int live_engines = 0;
}  // namespace

int CScriptEngine::engines_alive() { return live_engines; }

namespace {

CScriptValue* new_object() {
  CScriptValue* v = new CScriptValue();
  v->flags = OBJECT;
  v->refs = 1;
  return v;
}

bool is_undefined_text(const CText& t) {
  return t.len == 9 && memcmp(t.buf, "undefined", 9) == 0;
}

// The default header: the same for every page within one second, so it
// is made once a second and copied.
void default_header(CText* header) {
  static std::mutex lock;
  static char made[512];
  static int made_len = 0;
  static uint32_t made_at = 0;
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  std::lock_guard<std::mutex> hold(lock);
  if (made_len == 0 || made_at != now) {
    set_default_header_at(header, now);
    made_len = 0;
    if (header->len < static_cast<int>(sizeof made)) {
      memcpy(made, header->buf, static_cast<size_t>(header->len));
      made_len = header->len;
      made_at = now;
    }
    return;
  }
  header->clear();
  header->append_bytes(made, made_len);
}

}  // namespace

void sock_printf(plat_socket s, const char* fmt, ...) {
  char message[1028];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  plat_send(s, message, static_cast<int>(strlen(message)));  // failures ignored
}

CScriptEngine::CScriptEngine(plat_socket socket)
    : client_socket(socket), response_header(new CText()) {
  start(true);
}

CScriptEngine::CScriptEngine(plat_socket socket,
                             const std::vector<const CNativeSet*>& sets)
    : client_socket(socket), response_header(new CText()) {
  // Before the mark: the lent values are older than every value of the
  // page, and only a page's own go with it.
  lent_ = borrow_natives(sets);
  start(lent_ == nullptr);
  if (lent_) {
    bind_lent();
  } else {
    for (const CNativeSet* set : sets) install_natives(*set);
  }
}

void CScriptEngine::start(bool classes) {
  live_engines++;
  char here;
  size_t left = plat_stack_left();
  stack_floor_ = left > STACK_RESERVE_BYTES
                     ? &here - (left - STACK_RESERVE_BYTES)
                     : &here;
  live_mark_ = live_values_mark();
  // A refusal left by earlier work of this thread is not this page's.
  clear_text_refused();
  unset_result_ = new CScriptValue();
  unset_result_->refs = 1;
  if (!classes) return;  // the root is lent
  root = new_object();
  root->scope_mark = 1;
  string_class = new_object();
  array_class = new_object();
  object_class = new_object();
  root->append_child("String", string_class);
  root->append_child("Array", array_class);
  root->append_child("Object", object_class);
}

CScriptEngine::~CScriptEngine() {
  end_session();
  push_sent();
  uninstall_to(0, nullptr);
  // Before the values go: the slots hold references to some of them.
  free_detached_slots();
  scopes.clear();
  call_stack.clear();
  call_depth = 0;
  for (const spare_scope& s : spare_scopes_) delete s.scope;
  spare_scopes_.clear();
  string_class->release();
  array_class->release();
  object_class->release();
  if (lent_) {
    give_back_lent();
  } else {
    root->release();
  }
  unset_result_->release();
  delete response_header;
  // Values that hold each other in a cycle outlive the releases above.
  free_values_since(live_mark_);
  live_engines--;
}

size_t CScriptEngine::install(CScriptTokenizer* t) {
  size_t before = installed_.size();
  installed_.push_back(t);
  current_tokenizer = t;
  return before;
}

void CScriptEngine::uninstall_to(size_t count, CScriptTokenizer* current) {
  while (installed_.size() > count) {
    delete installed_.back();
    installed_.pop_back();
  }
  current_tokenizer = current;
}

CScriptEngine::entry_state CScriptEngine::enter() {
  return entry_state{current_tokenizer, scopes, call_depth,
                     installed_.size(), frame_};
}

void CScriptEngine::leave(const entry_state& state) {
  uninstall_to(state.installed, state.tokenizer);
  scopes = state.scopes;
  frame_ = state.frame;
  // The scopes come back without a push: no name found meanwhile may stand
  // for them.
  child_list_epoch++;
}

void CScriptEngine::rethrow_with_context(CScriptException* e,
                                         const entry_state& state) {
  CText message;
  CText where = current_tokenizer ? current_tokenizer->describe_position(-1)
                                  : CText("(line: 1, col: 1)");
  // "Error at %s: %s" of where and the caught message, copied rather than
  // formatted: nested runs hand on long messages.
  const int caught = static_cast<int>(strlen(e->message.c_str()));
  message.reserve(int64_t{where.len} + caught + 12);
  message.append_bytes("Error at ", 9);
  message.append_bytes(where.buf, where.len);
  message.append_bytes(": ", 2);
  message.append_bytes(e->message.buf, caught);
  delete e;
  // A recursion repeats one call: its position is counted once.
  const CScriptCode* at_code = nullptr;
  int at_end = 0, at_pos = 0;
  CText at;
  for (size_t i = call_depth; i-- > 0 && message.len < REPORT_LINES_BYTES;) {
    const call_record& c = call_stack[i];
    if (c.code.get() != at_code || c.data_end != at_end || c.pos != at_pos) {
      at = describe_position(c.code->data, c.data_end, c.pos);
      at_code = c.code.get();
      at_end = c.data_end;
      at_pos = c.pos;
    }
    // Room by doubling: exact growth would copy the report at every line.
    message.reserve_more(static_cast<int64_t>(strlen(c.name())) + at.len + 24);
    append_format(&message, "\n%d: %s from %s", static_cast<int>(i),
                  c.name(), at.c_str());
  }
  // The call scopes of the calls the error left; the run's own stack held
  // root alone.
  for (size_t i = 1; i < scopes.size(); i++) delete scopes[i];
  call_depth = state.calls;
  leave(state);
  throw_script_error(message);
}

void CScriptEngine::run_script(const CText& code, int in_code) {
  run_code(nullptr, &code, in_code);
}

void CScriptEngine::run_script(std::shared_ptr<CScriptCode> code, int in_code) {
  run_code(std::move(code), nullptr, in_code);
}

void CScriptEngine::run_code(std::shared_ptr<CScriptCode> code,
                             const CText* text, int in_code) {
  entry_state state = enter();
  try {
    // Reading the text may fail: inside the try, so its error is reported
    // as any other.
    if (!code) code = read_script_code(*text, in_code);
    install(new CScriptTokenizer(this, std::move(code)));
    scopes.assign(1, root);
    frame_ = frame_info();
    bool execute = true;
    while (tk().token != TK_EOF) {
      int report = run_statement(execute);
      // At the run's own level no expression holds a member any more.
      if (state.installed == 0) free_detached_slots();
      if (report != REPORT_NONE) {
        CText message;
        format(&message, "Syntax error at %s: %s",
               tk().describe_position(tk().token_start).c_str(),
               token_name(report).c_str());
        throw_script_error(message);
      }
    }
    if (text_refused()) throw_text_too_long();  // template text, say
    if (in_code == 0) {
      flush_output();
      save_session();
      end_session();
    }
  } catch (CScriptException* e) {
    rethrow_with_context(e, state);
  }
  leave(state);
}

CScriptSlot CScriptEngine::evaluate_slot(const CText& code) {
  entry_state state = enter();
  try {
    install(new CScriptTokenizer(this, read_script_code(code, 1)));
    scopes.assign(1, root);
    frame_ = frame_info();
    bool execute = true;
    slot_ptr result;
    do {
      result.reset();
      result = parse_assignment(execute);
      if (tk().token != TK_EOF) tk().expect_token(';');
    } while (tk().token != TK_EOF);
    CScriptSlot out(*result.get());  // in no list, as copies are
    result.reset();
    leave(state);
    return out;
  } catch (CScriptException* e) {
    rethrow_with_context(e, state);
  }
}

CText CScriptEngine::evaluate_text(const CText& code) {
  CScriptSlot slot = evaluate_slot(code);
  return CText(slot.value->as_text());
}

void CScriptEngine::save_session() {
  if (!session_store) return;
  // A name no scope holds reads as "undefined": no session to save.
  if (!root->find_child("JSSESSID")) return;
  CText id = evaluate_text("JSSESSID");
  if (is_undefined_text(id)) return;
  CText json = evaluate_text("JSON.stringify(_SESSION,0);");
  if (is_undefined_text(json)) return;
  session_store(id, json);
}

void CScriptEngine::end_session() {
  session_end_fn end = session_end;
  session_end = nullptr;
  if (end) end(this);
}

void CScriptEngine::send_header_once() {
  queue_header();
  push_sent();
}

void CScriptEngine::queue_header() {
  if (response_header->len == 0) default_header(response_header);
  if (header_sent) return;
  header_sent = 1;
  send_out(response_header->buf, response_header->len);
  send_out("\r\n", 2);
}

void CScriptEngine::send_out(const char* p, int n) {
  if (n <= 0) return;
  if (n >= SEND_BUFFER_BYTES - sent_.len) {
    push_sent();
    if (n >= SEND_BUFFER_BYTES) {
      plat_send(client_socket, p, n);  // failures ignored, as every send's
      return;
    }
  }
  if (sent_.cap <= SEND_BUFFER_BYTES) sent_.reserve(SEND_BUFFER_BYTES);
  sent_.append_bytes(p, n);
}

void CScriptEngine::push_sent() {
  if (sent_.len == 0) return;
  plat_send(client_socket, sent_.buf, sent_.len);  // failures ignored
  sent_.clear();
}

void CScriptEngine::flush_output() {
  collect_output();
  push_sent();
}

void CScriptEngine::collect_output() {
  queue_header();
  if (output.len == 0) return;
  // Waiting text is always earlier in the page than what is printed now:
  // a loop holds back the text its first pass read past its end (see
  // hold_text_behind), and text further on in a loop's body, waiting when
  // the next pass starts, was read in the pass before.
  send_out(output.buf, output.len);
  output.clear();
  pending_text_pos = -1;
}

void CScriptEngine::template_text(const CScriptCode& code, uint64_t reading,
                                  const template_chunk& chunk) {
  side_effects_++;
  if (output.len > 0) {
    queue_header();
    send_out(output.buf, output.len);
    output.clear();
    pending_text_pos = -1;
  }
  if (chunk.length == 0) return;
  if (pending_text_pos == -1) {
    pending_text_pos = chunk.start + 2;
    pending_reading_ = reading;
  }
  output.append_bytes(code.data.buf + chunk.start, chunk.length);
}

void CScriptEngine::hold_text_behind(uint64_t reading, int body_end,
                                     held_text* held) {
  // Template text the first pass read past the loop's end belongs after
  // every later pass.
  if (output.len == 0 || pending_reading_ != reading ||
      pending_text_pos - 2 < body_end)
    return;
  swap_text(held->text, output);
  output.clear();
  held->pos = pending_text_pos;
  held->reading = pending_reading_;
  pending_text_pos = -1;
}

void CScriptEngine::restore_held_text(held_text* held) {
  if (held->text.len == 0) return;
  if (output.len == 0) {
    pending_text_pos = held->pos;
    pending_reading_ = held->reading;
  }
  output.append_bytes(held->text.buf, held->text.len);
  held->text.clear();
}

void CScriptEngine::check_depth() {
  char here;
  if (&here < stack_floor_) throw_script_error("Script nested too deeply");
}
