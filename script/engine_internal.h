// Shared inside the engine's files: reading code once and remembering
// where the reading ends.
#ifndef SCRIPT_ENGINE_INTERNAL_H
#define SCRIPT_ENGINE_INTERNAL_H

#include "script/engine.h"
#include "script/run_checks.h"

// Operators shared by the walker and the compiled form.
namespace engine_ops {

inline bool truth(const CScriptValue* v) { return v->as_int() != 0; }

// integer_result with the common operators spelt out here, where the
// compiler can see them.
inline bool integer_op(int32_t x, int32_t y, int op, int32_t* out) {
  const uint32_t ux = static_cast<uint32_t>(x);
  const uint32_t uy = static_cast<uint32_t>(y);
  switch (op) {
    case '+': *out = static_cast<int32_t>(ux + uy); return true;
    case '-': *out = static_cast<int32_t>(ux - uy); return true;
    case '*': *out = static_cast<int32_t>(ux * uy); return true;
    case '<': *out = x < y; return true;
    case '>': *out = x > y; return true;
    case TK_LEQUAL: *out = x <= y; return true;
    case TK_GEQUAL: *out = x >= y; return true;
    case TK_EQUAL: *out = x == y; return true;
    case TK_NEQUAL: *out = x != y; return true;
    default: return integer_result(x, y, op, out);
  }
}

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

inline void grow_text(CScriptValue* l, CScriptValue* right) {
  const CText& tail = right->as_text();
  if (l->text_value.reserve_more(tail.len) != 0 ||
      l->text_value.append_bytes(tail.buf, tail.len) != 0)
    throw_text_too_long();
}

// grow is the slot of "s = s + ..." whose text may take the pieces in
// place (see grow_target), or null.
inline void apply(slot_ptr& left, CScriptValue* right, int op,
           CScriptSlot* grow = nullptr) {
  CScriptValue* l = left.value();
  if (grow && op == '+' && left.get() == grow && !left.is_temp() &&
      grows_alone(l) && right != l) {
    grow_text(l, right);
    return;
  }
  int32_t r;
  if (l->flags == INTEGER && right->flags == INTEGER &&
      integer_op(l->int_value, right->int_value, op, &r)) {
    // A temporary that alone holds a plain number takes the result in
    // place; nothing else can see that value.
    if (left.is_temp() && l->refs == 1 && !l->first_child) {
      l->set_int(r);
    } else {
      take_result(left, new CScriptValue(static_cast<int>(r)));
    }
    return;
  }
  // Text "+" onto a temporary text that nothing else holds appends in
  // place, so a chain a + b + c copies its first text once.
  if (op == '+' && l->flags == STRING && left.is_temp() && l->refs == 1 &&
      !l->first_child) {
    const CText& tail = right->as_text();
    if (l->text_value.append_bytes(tail.buf, tail.len) != 0)
      throw_text_too_long();
    return;
  }
  take_result(left, l->apply_operator(right, op));
}

// The store of an assignment: "=" takes the right value, "+=" grows a
// text in place where only its variable holds it, else applies "+" or "-".
inline void store(slot_ptr& left, CScriptValue* right, int op) {
  if (op == '=') {
    left->rebind(right);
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
