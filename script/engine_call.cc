// Functions: natives registered from signature texts, parameter lists,
// function literals kept as body text, and calls with their call scopes.
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "script/engine.h"
#include "script/engine_internal.h"
#include "script/run_checks.h"

namespace {

// Every page engine registers the same signatures: each is read into
// tokens once per process and shared, read-only, by all engines.
std::shared_ptr<CScriptCode> signature_code(const CText& signature) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<CScriptCode>> codes;
  std::string key(signature.buf, static_cast<size_t>(signature.len));
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<CScriptCode>& code = codes[key];
  if (!code) code = read_script_code(signature, 1);
  return code;
}

// The object child name of holder, made as an empty object when missing:
// the holders on the way to a native ("String" of "String.x").
CScriptValue* holder_object(CScriptValue* holder, const CText& name) {
  CScriptSlot* child = holder->find_child(name.c_str());
  if (!child) {
    CScriptValue* object = new CScriptValue();
    object->flags = OBJECT;
    child = holder->append_child(name, object);
  }
  return child->value;
}

}  // namespace

// signature -> 'function' ID ('.' ID)* parameters
void CScriptEngine::register_native(const CText& signature, native_callback fn,
                                    void* user, bool reads) {
  CScriptTokenizer* kept = current_tokenizer;
  size_t mark = install(new CScriptTokenizer(this, signature_code(signature)));
  CScriptValue* holder = root;
  tk().expect_token(TK_R_FUNCTION);
  CText name = tk().token_text();
  tk().expect_token(TK_ID);
  while (tk().token == '.') {
    tk().scan_token();
    holder = holder_object(holder, name);
    name = tk().token_text();
    tk().expect_token(TK_ID);
  }
  CScriptValue* function = new CScriptValue();
  function->flags = FUNCTION | NATIVE;
  function->native_fn = fn;
  function->native_user = user;
  if (reads) extra_made(function->extra.record)->native_reads = true;
  read_parameters(function);
  uninstall_to(mark, kept);
  holder->append_child(name, function);
}

void CNativeSet::add(const CText& signature, native_callback fn,
                     bool gets_engine, bool waits, bool reads) {
  // The same reading as register_native's, done once.
  CScriptTokenizer t(nullptr, signature_code(signature));
  entry e;
  e.fn = fn;
  e.gets_engine = gets_engine;
  e.waits = waits;
  e.reads = reads;
  t.expect_token(TK_R_FUNCTION);
  e.name = t.token_text();
  t.expect_token(TK_ID);
  while (t.token == '.') {
    t.scan_token();
    e.holders.push_back(e.name);
    e.name = t.token_text();
    t.expect_token(TK_ID);
  }
  t.expect_token('(');
  while (t.token != ')') {
    CText p = t.token_text();
    bool again = false;
    for (const CText& q : e.parameters)
      again = again || strcmp(q.buf, p.buf) == 0;
    if (!again) e.parameters.push_back(p);
    t.expect_token(TK_ID);
    if (t.token == ')') break;
    t.expect_token(',');
  }
  t.expect_token(')');
  e.same_holders = entries_.size();
  for (size_t i = 0; i < entries_.size(); i++) {
    if (entries_[i].holders == e.holders) {
      e.same_holders = i;
      break;
    }
  }
  entries_.push_back(std::move(e));
}

void CScriptEngine::install_set(CScriptValue* root, const CNativeSet& set,
                                void* user,
                                std::vector<CScriptValue*>* engine_users) {
  const CNativeSet::entries& entries = set.entries_;
  // Installing only appends, so the holders found for one entry stay the
  // ones the walk would find for every later entry with the same path.
  std::vector<CScriptValue*> holders(entries.size());
  for (size_t i = 0; i < entries.size(); i++) {
    const CNativeSet::entry& e = entries[i];
    CScriptValue* holder = root;
    if (e.same_holders < i) {
      holder = holders[e.same_holders];
    } else {
      for (const CText& name : e.holders) holder = holder_object(holder, name);
    }
    holders[i] = holder;
    CScriptValue* function = new CScriptValue();
    function->flags = FUNCTION | NATIVE;
    function->native_fn = e.fn;
    function->native_user = e.gets_engine ? user : nullptr;
    CValueExtra* x = extra_made(function->extra.record);
    x->native_waits = e.waits;
    x->native_reads = e.reads;
    for (const CText& p : e.parameters) function->append_child(p, nullptr);
    holder->append_child(e.name, function);
    if (e.gets_engine && engine_users) engine_users->push_back(function);
  }
}

void CScriptEngine::install_natives(const CNativeSet& set) {
  install_set(root, set, this, nullptr);
}

// The natives of some sets in the root a page's engine gets, kept by one
// thread between its pages, with a record of every value of it as it was
// made.
struct CScriptEngine::native_tree {
  std::vector<const CNativeSet*> sets;
  CScriptValue* model;  // the root, its first children the natives
  std::vector<CScriptValue*> engine_users;
  // What unchanged() compares of a value. Its child slots follow those of
  // the value before it in slots.
  struct made {
    CScriptValue* value;
    CValueExtra* record;  // with the native's callback and user
    native_callback fn;
    int32_t refs;
    int32_t largest_index;
    int32_t int_value;
    int32_t flags;
    uint32_t count;   // child slots
    bool gets_engine;
  };
  std::vector<made> values;
  struct made_slot {
    const CScriptSlot* slot;
    CScriptValue* value;
  };
  std::vector<made_slot> slots;
  // The slots' names, compared only when slots left lists meanwhile (see
  // child_removals): another slot may have taken the place of one gone.
  std::vector<CText> slot_names;
  uint64_t removals_when_lent = 0;
  uint32_t model_bloom;  // the name bits of the natives in the root
  bool lent = false;

  explicit native_tree(const std::vector<const CNativeSet*>& from);
  // The tree holds each value once more than its slot does, so that none
  // it records goes while it lives, whatever a page unbinds.
  ~native_tree() {
    for (const made& m : values) m.value->release();
  }
  void note(CScriptValue* v);
  // The root as lent again: the page's own children dropped and its
  // natives' slots bound as made. False, with nothing done, when the
  // root's slots are not those made or something beside the engine and
  // the tree holds it.
  bool take_back_root();
  // Whether every value below the root is as made, held by nothing but
  // the tree, with engine as the user of those that get one.
  bool unchanged(const void* engine) const;
};

CScriptEngine::native_tree::native_tree(
    const std::vector<const CNativeSet*>& from)
    : sets(from) {
  model = new CScriptValue();
  model->flags = OBJECT;
  for (const char* name : {"String", "Array", "Object"}) {
    CScriptValue* holder = new CScriptValue();
    holder->flags = OBJECT;
    model->append_child(name, holder);
  }
  for (const CNativeSet* set : sets)
    install_set(model, *set, nullptr, &engine_users);
  model_bloom = model->name_bloom;
  // A root, to each page that gets it.
  model->scope_mark = 1;
  note(model);
}

void CScriptEngine::native_tree::note(CScriptValue* v) {
  // The model, holders, natives and parameters: four levels at most. A
  // value's slots are listed before those of its children.
  v->refs++;
  made m;
  m.value = v;
  m.record = v->extra.record;
  m.fn = v->native_fn;
  m.refs = v->refs;
  m.largest_index = v->largest_index;
  m.int_value = v->int_value;
  m.flags = v->flags;
  m.count = 0;
  m.gets_engine = std::find(engine_users.begin(), engine_users.end(), v) !=
                  engine_users.end();
  for (CScriptSlot* s = v->first_child; s; s = s->next, m.count++) {
    slots.push_back(made_slot{s, s->value});
    slot_names.push_back(s->name);
  }
  values.push_back(m);
  for (CScriptSlot* s = v->first_child; s; s = s->next) note(s->value);
}

bool CScriptEngine::native_tree::take_back_root() {
  // The engine's reference and the tree's.
  if (model->refs != 2) return false;
  const bool names = child_removals != removals_when_lent;
  const uint32_t count = values.front().count;
  CScriptSlot* s = model->first_child;
  CScriptSlot* last = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    if (s != slots[i].slot || (names && !same_name(s->name, slot_names[i])))
      return false;
    last = s;
    s = s->next;
  }
  // The root's slots were the page's: a native's name bound to another
  // value is bound back, as a root made anew would have it.
  s = model->first_child;
  for (uint32_t i = 0; i < count; i++, s = s->next) {
    if (s->value != slots[i].value) s->rebind(slots[i].value);
  }
  model->drop_children_after(last, model_bloom);
  return true;
}

bool CScriptEngine::native_tree::unchanged(const void* engine) const {
  // Below the root: one reference of its slot and one of the tree, as
  // when noted.
  const made_slot* slot = slots.data() + values.front().count;
  for (auto it = values.begin() + 1; it != values.end(); ++it) {
    const made& m = *it;
    const CScriptValue* v = m.value;
    // As noted: the counts, the kind and its number; no text, no real (its
    // bits: a negative zero counts as a change, which costs only a remake).
    uint64_t real_bits;
    memcpy(&real_bits, &v->real_value, sizeof real_bits);
    if (v->refs != m.refs || v->largest_index != m.largest_index ||
        v->int_value != m.int_value || v->flags != m.flags ||
        v->scope_mark || v->text_value.len != 0 || real_bits != 0 ||
        v->extra.record != m.record)
      return false;
    // A value without a record reads as no callback and no user.
    if (const CValueExtra* x = m.record) {
      if (x->native_fn != m.fn ||
          x->native_user != (m.gets_engine ? engine : nullptr))
        return false;
    }
    const CScriptSlot* s = v->first_child;
    for (uint32_t i = 0; i < m.count; i++, slot++) {
      if (s != slot->slot || s->value != slot->value) return false;
      s = s->next;
    }
    if (s) return false;
  }
  // Every slot is the one noted; its name too, unless slots left lists.
  if (child_removals == removals_when_lent) return true;
  for (size_t k = values.front().count; k < slots.size(); k++) {
    if (!same_name(slots[k].slot->name, slot_names[k])) return false;
  }
  return true;
}

CScriptEngine::native_tree*& CScriptEngine::thread_natives() {
  // A plain pointer, with no destructor to run at the thread's end: under
  // mingw that would run on storage already freed, delete a stray tree and
  // leave the server unable to exit.
  thread_local native_tree* tree = nullptr;
  return tree;
}

void CScriptEngine::drop_thread_natives() {
  native_tree*& tree = thread_natives();
  if (!tree || tree->lent) return;
  delete tree;
  tree = nullptr;
}

CScriptEngine::native_tree* CScriptEngine::borrow_natives(
    const std::vector<const CNativeSet*>& sets) {
  native_tree*& tree = thread_natives();
  // An engine made while another on this thread has them (a page run
  // from a page) installs its own.
  if (tree && tree->lent) return nullptr;
  if (!tree || tree->sets != sets) {
    // Made while an engine of this thread lives, they would be newer than
    // its mark and go with its values.
    if (engines_alive() > 0) return nullptr;
    delete tree;
    tree = new native_tree(sets);
    plat_at_thread_end(drop_thread_natives);
  }
  tree->lent = true;
  tree->removals_when_lent = child_removals;
  return tree;
}

void CScriptEngine::bind_lent() {
  const native_tree& tree = *lent_;
  root = tree.model;
  root->refs++;
  // The classes are the root's first three children, held as a root's own
  // are.
  CScriptSlot* s = root->first_child;
  string_class = s->value;
  array_class = s->next->value;
  object_class = s->next->next->value;
  string_class->refs++;
  array_class->refs++;
  object_class->refs++;
  for (CScriptValue* f : tree.engine_users) f->native_user = this;
}

void CScriptEngine::give_back_lent() {
  native_tree* tree = lent_;
  lent_ = nullptr;
  if (tree->take_back_root()) {
    root->refs--;  // the tree's reference stays
    if (tree->unchanged(this)) {
      tree->lent = false;
      return;
    }
  } else {
    root->release();
  }
  // The page's values may hold them and they the page's: all go together,
  // as values the page made would.
  for (const native_tree::made& m : tree->values) renew_live(m.value);
  thread_natives() = nullptr;
  delete tree;
}

// parameters -> '(' (ID (',' ID)*)? ')'
void CScriptEngine::read_parameters(CScriptValue* function) {
  tk().expect_token('(');
  while (tk().token != ')') {
    function->put_child(tk().token_text(), nullptr);
    tk().expect_token(TK_ID);
    if (tk().token == ')') break;
    tk().expect_token(',');
  }
  tk().expect_token(')');
}

// function -> 'function' ID? parameters block
slot_ptr CScriptEngine::read_function_literal() {
  tk().expect_token(TK_R_FUNCTION);
  CText name;
  if (tk().token == TK_ID) {
    name = tk().token_text();
    tk().scan_token();
  }
  CScriptValue* function = new CScriptValue();
  function->flags = FUNCTION;
  slot_ptr result = temp_slot(function, name);
  read_parameters(function);
  int body_start = tk().token_start;
  bool reading = false;
  run_block(reading);
  const CText& data = tk().code().data;
  int body_end = tk().prev_token_end;
  function->text_value.clear();
  if (body_end >= body_start && body_end < data.len)
    function->text_value.append_bytes(data.buf + body_start,
                                      body_end - body_start + 1);
  return result;
}

slot_ptr CScriptEngine::invoke_function(bool& execute, CScriptSlot* slot,
                                        CScriptValue* this_object) {
  if (!execute) {
    skip_arguments();
    if (tk().token == '{') {
      bool reading = false;
      run_block(reading);
    }
    return slot_ptr();
  }
  CScriptValue* function = slot->value;
  if (!(function->flags & FUNCTION))
    throw_script_error("Expecting '" + slot->name + "' to be a function");
  check_depth();
  check_script_running();
  tk().expect_token('(');
  // Held for the call, so that arguments that reassign its name cannot
  // free it meanwhile.
  function->refs++;
  CScriptValue* scope = new CScriptValue();
  scope->flags = FUNCTION;
  static const CText this_name("this");
  if (this_object) scope->put_child(this_name, this_object);
  const bool has_this = this_object != nullptr;
  for (CScriptSlot* p = function->first_child; p; p = p->next) {
    slot_ptr argument(parse_assignment(execute));
    CScriptValue* value = argument.value();
    // Values without members arrive as copies; objects with members are
    // the caller's own.
    if (!value->has_children()) value = value->clone_value();
    scope->append_child(p->name, value);
    argument.reset();
    if (tk().token != ')') tk().expect_token(',');
  }
  tk().expect_token(')');
  scope_fill fresh;
  const bool native = function->flags & NATIVE;
  CScriptSlot* result_slot =
      begin_call(scope, &fresh, nullptr, slot, tk().prev_token_end, function,
                 has_this, native);
  if (native) {
    if (native_waits(function)) push_sent();
    {
      native_result_scope running(scope, result_slot);
      function->native_fn(scope, function->native_user);
    }
    // A text the native could not build ends the page here, whatever the
    // native made of the refusal.
    if (text_refused()) throw_text_too_long();
  } else {
    CScriptTokenizer* kept = current_tokenizer;
    if (!function->code || function->code->data.len != function->text_value.len)
      function->code = read_script_code(function->as_text(), 1);
    size_t mark = install(new CScriptTokenizer(this, function->code));
    try {
      run_block(execute);
    } catch (CScriptException*) {
      uninstall_to(mark, kept);
      throw;
    }
    execute = true;
    uninstall_to(mark, kept);
  }
  return end_call(scope, result_slot, function, has_this, native);
}


slot_ptr CScriptEngine::call_reader(CScriptValue* scope, scope_fill* fill,
                                    const CText* name, const CStep& step,
                                    CScriptValue* function, bool has_this) {
  const int pos = step.close_pos;
  CScriptSlot* result_slot;
  CScriptSlot* kept = fill->kept;
  if (named(kept, "return")) {
    // A kept scope's values are numbers that only their slot holds (see
    // retire_scope) or the undefined value an unused result left, still as
    // made (see retire_unused) and as good as a new one.
    if (kept->value && kept->value->flags == 0) {
      result_slot = kept;
      fill->kept = kept->next;
    } else {
      result_slot = take_kept(&fill->kept, kept, nullptr);
    }
  } else {
    static const CText return_name("return");
    result_slot = bind_anew(scope, fill, return_name, nullptr);
  }
  if (fill->kept) {
    drop_scope_tail(scope, fill->kept);
    fill->kept = nullptr;
    fill->first_is_result = false;
  }
  // Marked, so that a change of its slots shows in native_result's epoch.
  scope->scope_mark = 1;
  // Known from the last call while the slots before it kept their names;
  // a "return" found behind one of that name is looked for at every call.
  if (!fill->first_is_result)
    fill->first_is_result =
        native_result_scope::first_return(scope, result_slot);
  if (native_waits(function)) push_sent();
  try {
    native_result_scope running(scope, result_slot, fill->first_is_result);
    function->native_fn(scope, function->native_user);
  } catch (CScriptException*) {
    compiled_pos_ = pos;
    push_call(scope, name, nullptr, pos).runs_code = false;
    throw;
  }
  compiled_pos_ = pos;
  // A text the native could not build ends the page here, whatever the
  // native made of the refusal.
  if (text_refused()) {
    push_call(scope, name, nullptr, pos).runs_code = false;
    throw_text_too_long();
  }
  if (step.result_unused) {
    retire_unused(scope, result_slot, function, has_this,
                  fill->first_is_result);
    return slot_ptr();
  }
  slot_ptr result = temp_slot(result_slot->value);
  retire_scope(scope, result_slot, function, has_this, 0,
               fill->first_is_result);
  function->release();
  return result;
}

void CScriptEngine::retire_unused(CScriptValue* scope,
                                  CScriptSlot* result_slot,
                                  CScriptValue* function, bool has_this,
                                  bool first_is_result) {
  // Nobody can see a result still as made: it stays in its slot for the
  // next call, where the scope is kept.
  CScriptValue* left = nullptr;
  if (untouched(result_slot->value)) {
    left = result_slot->value;
    result_slot->value = nullptr;
  }
  retire_scope(scope, result_slot, function, has_this, 0, first_is_result);
  if (left) {
    if (!spare_scopes_.empty() && spare_scopes_.back().scope == scope) {
      result_slot->value = left;
    } else {
      left->release();  // the scope was deleted rather than kept
    }
  }
  function->release();
}

void drop_scope_tail(CScriptValue* scope, CScriptSlot* slot) {
  while (slot) {
    CScriptSlot* next = slot->next;
    scope->remove_child(slot);
    slot = next;
  }
}

CScriptSlot* CScriptEngine::bind_anew(CScriptValue* scope, scope_fill* fill,
                                      const CText& name, CScriptValue* value) {
  // The function's parameters have changed since the scope was kept: it
  // is made anew from here.
  if (fill->kept) drop_scope_tail(scope, fill->kept);
  fill->kept = nullptr;
  fill->shape = 0;
  fill->first_is_result = false;
  return scope->append_child(name, value);
}

CScriptValue* CScriptEngine::new_scope() {
  CScriptValue* scope = new CScriptValue();
  scope->flags = FUNCTION;
  return scope;
}

uint64_t CScriptEngine::shape_of(const CScriptValue* function, bool has_this,
                                 const CScriptValue* scope,
                                 CScriptSlot* result_slot,
                                 bool* first_is_result) {
  for (const shape_entry& e : shapes_) {
    if (e.function != function || e.has_this != has_this) continue;
    size_t k = 0;
    const CScriptSlot* s = scope->first_child;
    for (; s && k < e.names.size(); s = s->next, k++) {
      if (!same_name(s->name, e.names[k])) break;
    }
    if (!s && k == e.names.size()) {
      *first_is_result = e.first_is_result;
      return e.shape;
    }
  }
  shape_entry made;
  made.function = function;
  made.has_this = has_this;
  made.shape = ++shape_serial_;
  made.first_is_result = scope->find_child("return") == result_slot;
  for (const CScriptSlot* s = scope->first_child; s; s = s->next)
    made.names.push_back(s->name);
  *first_is_result = made.first_is_result;
  if (shapes_.size() < SHAPE_ENTRIES) {
    shapes_.push_back(std::move(made));
  } else {
    shapes_[next_shape_entry_] = std::move(made);
    next_shape_entry_ = (next_shape_entry_ + 1) % SHAPE_ENTRIES;
  }
  return shape_serial_;
}
