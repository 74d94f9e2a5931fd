// Shared inside the engine's files: the operators, the parts every call
// runs, and reading code once while remembering where the reading ends.
#ifndef SCRIPT_ENGINE_INTERNAL_H
#define SCRIPT_ENGINE_INTERNAL_H

#include <string.h>

#include "script/engine.h"
#include "script/run_checks.h"

// Operators shared by the walker and the compiled form.
namespace engine_ops {

inline bool truth(const CScriptValue* v) { return v->as_int() != 0; }

// A binary result: a temporary left operand takes it, an owned one (a
// variable) stays unchanged and a new temporary holds the result.
inline void take_result(slot_ptr& left, CScriptValue* result) {
  if (left.is_temp()) {
    left->rebind(result);
  } else {
    left = temp_slot(result);
  }
}

// A text that grows by "+" where nothing but its variable's slot holds it
// takes the text in place, with room to spare, so that a loop building a
// text piece by piece costs its final size, not its square.
inline bool grows_alone(CScriptValue* l) {
  return l->flags == STRING && l->refs == 1 && !l->first_child && !l->code;
}

inline void append_bytes_to(CScriptValue* l, const char* p, int n) {
  if (l->text_value.reserve_more(n) != 0 ||
      l->text_value.append_bytes(p, n) != 0)
    throw_text_too_long();
}

inline void append_text(CScriptValue* l, const CText& tail) {
  append_bytes_to(l, tail.buf, tail.len);
}

// The digits as_text gives a number, written behind the text at once
// rather than into the number's own text first.
inline void append_number(CScriptValue* l, int32_t v) {
  char digits[12];
  const char* p = write_decimal(v, digits + sizeof digits);
  append_bytes_to(l, p, static_cast<int>(digits + sizeof digits - p));
}

// Out of line, so that apply stays small enough to be inlined where the
// loops call it.
[[gnu::noinline]] inline void grow_text(CScriptValue* l, CScriptValue* right) {
  if (right->flags & INTEGER) {
    append_number(l, right->int_value);
  } else if ((right->flags & KIND_MASK) &&
             !(right->flags & (DOUBLE | NULL_KIND))) {
    // A text (or an object) reads as its own text, as as_text gives it.
    append_text(l, right->text_value);
  } else {
    append_text(l, right->as_text());
  }
}

// The value whose text "+" extends in place, or null: a variable's text
// that grows alone (grow: see grow_target), or a temporary text that
// nothing else holds, so a chain a + b + c copies its first text once.
inline CScriptValue* text_in_place(const slot_ptr& left, int op,
                                   CScriptSlot* grow) {
  if (op != '+') return nullptr;
  CScriptValue* l = left.value();
  if (!left.is_temp())
    return grow && left.get() == grow && grows_alone(l) ? l : nullptr;
  return l->flags == STRING && l->refs == 1 && !l->first_child ? l : nullptr;
}

// A plain number that only its slot holds, with nothing else on it: an
// operator's result may overwrite it, since no one can see the old value
// go, and the value then reads as a new number would.
inline bool int_alone(const CScriptValue* v) {
  return v->flags == INTEGER && v->refs == 1 && !v->first_child &&
         !v->name_bloom && !v->extra.record;
}

// set_int of a value whose flags are INTEGER already.
inline void overwrite_int(CScriptValue* v, int32_t r) {
  v->int_value = r;
  v->real_value = 0.0;
  // CText::clear here, without a call: loops step numbers at every pass.
  if (v->text_value.len != 0) {
    v->text_value.len = 0;
    v->text_value.buf[0] = '\0';
  }
}

// grow is the slot of "s = s + ..." whose text may take the pieces in
// place (see grow_target), or null.
inline void apply(slot_ptr& left, CScriptValue* right, int op,
           CScriptSlot* grow = nullptr) {
  CScriptValue* l = left.value();
  int32_t r;
  if (l->flags == INTEGER && right->flags == INTEGER &&
      integer_result(l->int_value, right->int_value, op, &r)) {
    // A temporary that alone holds a plain number takes the result in
    // place; nothing else can see that value.
    if (left.is_temp() && l->refs == 1 && !l->first_child) {
      overwrite_int(l, r);
    } else {
      take_result(left, new CScriptValue(static_cast<int>(r)));
    }
    return;
  }
  if (right != l && text_in_place(left, op, grow)) {
    // With room to spare: a text of many pieces must not be copied at
    // every piece.
    grow_text(l, right);
    return;
  }
  take_result(left, l->apply_operator(right, op));
}

// The store of an assignment: "=" takes the right value, "+=" grows a
// text in place where only its variable holds it, else applies "+" or "-"
// (in place to a number that only its variable holds).
inline void store(slot_ptr& left, CScriptValue* right, int op) {
  CScriptValue* l = left.value();
  if (op == '=') {
    left->rebind(right);
  } else if (right->flags == INTEGER && int_alone(l)) {
    int32_t r;
    integer_result(l->int_value, right->int_value,
                   op == TK_PLUSEQUAL ? '+' : '-', &r);
    overwrite_int(l, r);
  } else if (op == TK_PLUSEQUAL && grows_alone(left.value()) &&
             right != left.value()) {
    grow_text(left.value(), right);
  } else {
    left->rebind(
        left.value()->apply_operator(right, op == TK_PLUSEQUAL ? '+' : '-'));
  }
}

// A break or continue that took effect in a loop's first pass, reported
// with the message fmt at the token where it stands.
[[noreturn]] inline void first_pass_report(const CScriptTokenizer& t,
                                           int report, const char* fmt) {
  CText message;
  format(&message, fmt, t.describe_position(t.token_start).c_str(),
         token_name(report).c_str());
  throw_script_error(message);
}

}  // namespace engine_ops

// ---- calls: the parts every call runs, seen where they are called ---------

inline bool same_name(const CText& a, const CText& b) {
  if (a.len != b.len) return false;
  // Names are short: compared here rather than through a call.
  for (int32_t i = 0; i < a.len; i++) {
    if (a.buf[i] != b.buf[i]) return false;
  }
  return true;
}

inline bool CScriptEngine::native_waits(const CScriptValue* function) {
  const CValueExtra* x = function->extra.record;
  return x && x->native_waits;
}

inline bool CScriptEngine::reads_arguments(const CScriptValue* function) {
  const CValueExtra* x = function->extra.record;
  return (function->flags & NATIVE) && x && x->native_reads;
}

// Removes slot and every slot after it from the scope.
void drop_scope_tail(CScriptValue* scope, CScriptSlot* slot);

inline CScriptValue* CScriptEngine::take_scope(const CScriptValue* function,
                                               bool has_this,
                                               scope_fill* fill) {
  // The calls just made are the likely ones: from the end.
  const size_t n = spare_scopes_.size();
  for (size_t i = n; i-- > 0;) {
    const spare_scope& spare = spare_scopes_[i];
    if (spare.function == function && spare.has_this == has_this) {
      CScriptValue* scope = spare.scope;
      fill->kept = scope->first_child;
      fill->shape = spare.shape;
      fill->first_is_result = spare.first_is_result;
      if (i + 1 < n) spare_scopes_[i] = spare_scopes_[n - 1];
      spare_scopes_.pop_back();
      return scope;
    }
  }
  return new_scope();
}

// The kept slot s of a scope being filled takes value (null: a new
// undefined one); *kept moves on to the slot after it.
inline CScriptSlot* take_kept(CScriptSlot** kept, CScriptSlot* s,
                              CScriptValue* value) {
  if (!value) value = new CScriptValue();
  value->refs++;
  CScriptValue* old = s->value;
  s->value = value;
  if (old) old->release();
  *kept = s->next;
  return s;
}

// Whether v is undefined, held by its slot alone, and has had nothing set
// on it since it was made: it can stand for a new undefined value.
inline bool untouched(const CScriptValue* v) {
  uint64_t real_bits;
  memcpy(&real_bits, &v->real_value, sizeof real_bits);
  return v->flags == 0 && v->refs == 1 && !v->first_child &&
         v->text_value.buf == text_shared_empty && v->int_value == 0 &&
         real_bits == 0 && v->largest_index == -1 && v->largest_known &&
         !v->name_bloom && !v->child_count && !v->scope_mark &&
         !v->extra.record;
}

// Whether slot s is named by the constant name: the names every call
// binds ("this", "return") compare without a loop.
template <int N>
inline bool named(const CScriptSlot* s, const char (&name)[N]) {
  return s && s->name.len == N - 1 && memcmp(s->name.buf, name, N - 1) == 0;
}

inline CScriptSlot* CScriptEngine::bind_known(CScriptValue* scope,
                                              scope_fill* fill,
                                              const CText& name, bool kept,
                                              CScriptValue* value) {
  if (!kept) return bind_anew(scope, fill, name, value);
  return take_kept(&fill->kept, fill->kept, value);
}

inline CScriptSlot* CScriptEngine::bind_next(CScriptValue* scope,
                                             scope_fill* fill,
                                             const CText& name,
                                             CScriptValue* value) {
  CScriptSlot* s = fill->kept;
  return bind_known(scope, fill, name, s && same_name(s->name, name), value);
}

inline CScriptSlot* CScriptEngine::bind_number(CScriptValue* scope,
                                               scope_fill* fill,
                                               const CText& name, int number) {
  CScriptSlot* s = fill->kept;
  if (s && s->value && same_name(s->name, name)) {
    // A number kept from the last call that nothing else holds.
    s->value->set_int(number);
    fill->kept = s->next;
    return s;
  }
  return bind_next(scope, fill, name, new CScriptValue(number));
}

inline CScriptEngine::call_record& CScriptEngine::push_call(
    CScriptValue* scope, const CText* name, const CScriptSlot* slot, int pos) {
  scopes.push_back(scope);
  if (call_depth == call_stack.size()) call_stack.emplace_back();
  call_record& record = call_stack[call_depth++];
  record.tree_name = name ? name->buf : nullptr;
  if (!name) record.own_name.assign(slot->name.buf, slot->name.len);
  const CScriptTokenizer& t = *current_tokenizer;
  if (record.code != t.shared_code()) record.code = t.shared_code();
  record.pos = pos;
  record.data_end = t.data_end();
  return record;
}

inline CScriptSlot* CScriptEngine::begin_call(CScriptValue* scope,
                                              scope_fill* fill,
                                              const CText* name,
                                              const CScriptSlot* slot, int pos,
                                              const CScriptValue* function,
                                              bool has_this, bool native) {
  static const CText return_name("return");
  CScriptSlot* result_slot =
      bind_known(scope, fill, return_name, named(fill->kept, "return"),
                 native ? nullptr : unset_result_);
  if (fill->kept) {
    drop_scope_tail(scope, fill->kept);
    fill->kept = nullptr;
    fill->shape = 0;
  }
  scope->scope_mark = 1;
  // A native that only reads its arguments runs no code: no name is looked
  // up while its scope is on the stack, so the name caches need not hear
  // of it, and the caller's frame stays.
  const bool runs_code = !native || !reads_arguments(function);
  // Names of the new scope now hide those of root: cached finds of names
  // of these bits no longer hold.
  if (runs_code) {
    for (uint32_t bits = scope->name_bloom; bits; bits &= bits - 1)
      shadow_pushes_[__builtin_ctz(bits)]++;
  }
  call_record& record = push_call(scope, name, slot, pos);
  if (native) {
    record.runs_code = runs_code;
    if (!runs_code) return result_slot;
  }
  record.outer = frame_;
  frame_.stack = ++stack_serial_;
  frame_.shape = 0;
  frame_.result = nullptr;
  frame_.first_return = nullptr;
  if (!native) {
    if (fill->shape == 0)
      fill->shape = shape_of(function, has_this, scope, result_slot,
                             &fill->first_is_result);
    frame_.shape = fill->shape;
    frame_.result = result_slot;
    frame_.scope = scope;
    if (fill->first_is_result) frame_.first_return = result_slot;
  }
  return result_slot;
}

inline void CScriptEngine::retire_scope(CScriptValue* scope,
                                        CScriptSlot* result_slot,
                                        const CScriptValue* function,
                                        bool has_this, uint64_t shape,
                                        bool first_is_result) {
  // Off the stack no search reaches it: its changes are no one's concern.
  scope->scope_mark = 0;
  if (!compiled_form || scope->child_index ||
      spare_scopes_.size() >= SPARE_SCOPES) {
    delete scope;
    return;
  }
  // The values go in the order a delete would release them. A number that
  // nothing else holds stays for the next call to overwrite: no one can
  // see it meanwhile.
  for (CScriptSlot* s = scope->first_child; s; s = s->next) {
    CScriptValue* v = s->value;
    if (v && v->refs == 1 && v->flags == INTEGER && !v->first_child &&
        s != result_slot)
      continue;
    s->value = nullptr;
    if (v) v->release();
  }
  // What the call added after its "return" slot is not the next call's.
  if (result_slot->next) drop_scope_tail(scope, result_slot->next);
  spare_scopes_.push_back(
      spare_scope{function, scope, shape, has_this, first_is_result});
}

inline slot_ptr CScriptEngine::end_call(CScriptValue* scope,
                                        CScriptSlot* result_slot,
                                        CScriptValue* function,
                                        bool has_this, bool native) {
  // A native's frame has no shape.
  const call_record& record = call_stack[--call_depth];
  const uint64_t shape = native ? 0 : frame_.shape;
  const bool first_is_result = !native && frame_.first_return != nullptr;
  if (!native || record.runs_code) frame_ = record.outer;
  scopes.pop_back();
  CScriptValue* value = result_slot->value;
  slot_ptr result =
      temp_slot(value == unset_result_ ? new CScriptValue() : value);
  retire_scope(scope, result_slot, function, has_this, shape, first_is_result);
  function->release();
  return result;
}

inline void CScriptEngine::return_value(const slot_ptr& value) {
  CScriptSlot* result = frame_.first_return;
  if (!result) result = scopes.back()->find_child("return");
  if (result) {
    result->rebind(value.get() ? value.value() : new CScriptValue());
  } else {
    push_sent();
    sock_printf(client_socket, "RETURN statement, but not in a function.\n");
  }
}

// native_result for a native's call scope while the native runs, cleared
// however it ends. A native that ran a native meanwhile finds its own
// "return" slot by the search.
class native_result_scope {
 public:
  native_result_scope(const CScriptValue* scope, CScriptSlot* result_slot)
      : native_result_scope(scope, result_slot,
                            first_return(scope, result_slot)) {}
  // The same where it is known whether the "return" slot is the scope's
  // first of the name.
  native_result_scope(const CScriptValue* scope, CScriptSlot* result_slot,
                      bool first_is_result) {
    native_result = {first_is_result ? scope : nullptr, result_slot,
                     child_list_epoch};
  }
  // Whether result_slot is the first "return" of the scope. Before it stand
  // "this" and the parameters, one of which a script may have named so
  // (names compare up to a NUL).
  static bool first_return(const CScriptValue* scope,
                           const CScriptSlot* result_slot) {
    const CScriptSlot* s = scope->first_child;
    while (s != result_slot &&
           !(s->name.len >= 6 && memcmp(s->name.buf, "return", 7) == 0))
      s = s->next;
    return s == result_slot;
  }
  ~native_result_scope() { native_result = {nullptr, nullptr, 0}; }
  native_result_scope(const native_result_scope&) = delete;
  native_result_scope& operator=(const native_result_scope&) = delete;
};

template <typename F>
void CScriptEngine::read_once(F read) {
  CScriptTokenizer& t = *current_tokenizer;
  int start = t.index;
  if (start > t.last_index()) {
    read();
    return;
  }
  std::atomic<int32_t>& known = t.code().read_end[start];
  int32_t end = known.load(std::memory_order_relaxed);
  if (end > 0 && end <= t.last_index()) {
    t.jump_to(end);
    return;
  }
  unsigned effects = side_effects_;
  read();
  if (known.load(std::memory_order_relaxed) == 0) {
    bool clean = side_effects_ == effects && current_tokenizer == &t &&
                 t.index <= t.last_index() && t.index > start;
    known.store(clean ? t.index : -1, std::memory_order_relaxed);
  }
}

#endif
