// Running the compiled form: statements and expressions from their tree,
// with the walker's order of effects, its messages and its positions. The
// tokenizer of the statement stays on its first token while the tree runs
// and is set after it at the end, where the walker would be.
#include <string.h>

#include "script/engine.h"
#include "script/engine_internal.h"
#include "script/run_checks.h"

using namespace engine_ops;

inline CScriptSlot* CScriptEngine::find_name(const CExpr* e) {
  const name_cache_entry& cached = name_cache_[e->site % NAME_CACHE_SIZE];
  if (cached.site == e->site) {
    if (cached.place >= 0) {
      if (cached.shape == frame_.shape) {
        CScriptSlot* s = frame_.scope->first_child;
        for (int32_t k = cached.place; k > 0; k--) s = s->next;
        return s;
      }
    } else if (cached.epoch == child_list_epoch) {
      if (cached.stack == frame_.stack) return cached.slot;
      if (cached.global &&
          cached.pushes == shadow_pushes_[__builtin_ctz(e->name_bit)])
        return cached.slot;
    }
  }
  return find_name_slow(e);
}

inline CScriptTokenizer* CScriptEngine::body_reader(
    const std::shared_ptr<CScriptCode>& code) {
  // Each active call has a depth of its own, so no two readers in use meet.
  if (body_readers_.size() <= call_depth) body_readers_.resize(call_depth + 1);
  std::unique_ptr<CScriptTokenizer>& reader = body_readers_[call_depth];
  if (!reader || &reader->code() != code.get()) {
    reader.reset(new CScriptTokenizer(this, code));
  } else {
    // Each call reads the body anew.
    reader->reading = new_script_reading();
    if (reader->index != 0 || reader->prev_token_end != 0) {
      // Still on its first token, as rewinding would leave it, when the
      // last body run went nowhere else.
      reader->rewind();
    }
  }
  return reader.get();
}

namespace {

// A right operand whose value is only read: a number, a text, or a plain
// name.
bool borrows(const CExpr* e) {
  return e->kind == CExpr::INT || e->kind == CExpr::STRING ||
         (e->kind == CExpr::NAME && e->steps.empty());
}

// The kind of an empty "{}" or "[]", else 0.
inline int32_t empty_literal(const CExpr* e) {
  if (!e->items.empty()) return 0;
  if (e->kind == CExpr::OBJECT_) return OBJECT;
  return e->kind == CExpr::ARRAY_ ? ARRAY : 0;
}

}  // namespace

// The ".length" of an array or a text as eval would give it when no
// member, own or inherited, has that name; false otherwise, where reading
// it might add a member.
bool CScriptEngine::length_int(CScriptValue* v, int32_t* out) {
  static const CText length_name("length");
  if (!(v->flags & (ARRAY | STRING)) || v->find_child("length")) return false;
  // An inherited length comes from a prototype or a class holding the name.
  const uint32_t bit = name_bit("length");
  if ((v->find_child("prototype") ||
       ((string_class->name_bloom | array_class->name_bloom |
         object_class->name_bloom) & bit)) &&
      lookup_inherited(v, length_name))
    return false;
  *out = (v->flags & ARRAY) ? v->element_count() : v->text_value.len;
  return true;
}

// A plain name holding an INTEGER, or a lone length read (see CExpr::pure).
inline bool CScriptEngine::name_int(const CExpr* e, int32_t* out) {
  CScriptSlot* found = find_name(e);
  if (!found) return false;
  if (!e->steps.empty()) return length_int(found->value, out);
  if (found->value->flags != INTEGER) return false;
  *out = found->value->int_value;
  return true;
}

// A pure expression whose operands are all INTEGERs and whose operators
// all give INTEGERs has the value eval would give it, found here without
// a value made on the way; false when eval must find it.
inline bool CScriptEngine::int_operand(const CExpr* e, int32_t* out) {
  if (e->kind == CExpr::INT) {
    *out = e->int_value;
    return true;
  }
  if (e->kind == CExpr::NAME) return name_int(e, out);
  return pure_int(e, out);
}

// eval_int of a number or a plain name, and of a binary expression (see
// CExpr::binary) without a call.
inline bool CScriptEngine::leaf_int(const CExpr* e, int32_t* out) {
  if (e->kind == CExpr::INT) {
    *out = e->int_value;
    return true;
  }
  CScriptSlot* found = find_name(e);
  if (!found || found->value->flags != INTEGER) return false;
  *out = found->value->int_value;
  return true;
}

inline bool CScriptEngine::pure_int(const CExpr* e, int32_t* out) {
  if (!e->binary) return eval_int(e, out);
  const CLink& link = e->links[0];
  int32_t x;
  int32_t y;
  return leaf_int(e->a, &x) && leaf_int(link.operand, &y) &&
         integer_result(x, y, link.op, out);
}

bool CScriptEngine::eval_int(const CExpr* e, int32_t* out) {
  switch (e->kind) {
    case CExpr::INT:
      *out = e->int_value;
      return true;
    case CExpr::NAME:
      return name_int(e, out);
    case CExpr::SUM:
    case CExpr::PRODUCT:
    case CExpr::COMPARISON:
    case CExpr::LOGICAL: {
      int32_t x;
      if (!int_operand(e->a, &x)) return false;
      if (e->negate) x = static_cast<int32_t>(0u - static_cast<uint32_t>(x));
      for (const CLink& link : e->links) {
        int32_t y;
        if (!int_operand(link.operand, &y) || !integer_result(x, y, link.op, &x))
          return false;
      }
      *out = x;
      return true;
    }
    default:
      return false;
  }
}

// A plain name, or a pure expression on INTEGERs, is tested without a
// value made for its result; the rest as the truth of eval.
inline bool CScriptEngine::test(const CExpr* e) {
  int32_t r;
  if (e->binary && pure_int(e, &r)) return r != 0;
  return test_other(e);
}

bool CScriptEngine::test_other(const CExpr* e) {
  int32_t r;
  if (e->kind == CExpr::NAME && e->steps.empty()) {
    CScriptSlot* found = find_name(e);
    return found && truth(found->value);
  }
  if (!e->binary && e->pure && eval_int(e, &r)) return r != 0;
  slot_ptr condition = eval(e);
  return truth(condition.value());
}

// eval of an operand; a name (most often a call) without the dispatch.
inline slot_ptr CScriptEngine::operand(const CExpr* e) {
  if (e->kind != CExpr::NAME) return eval(e);
  // A variable, or a call of a function found by name, at once.
  if (e->call || e->steps.empty()) {
    CScriptSlot* found = find_name(e);
    if (found) {
      if (!e->call) return slot_ptr(found);
      return call_step(e->steps[0], found, nullptr, &e->text);
    }
  }
  return eval_name(e);
}

namespace {

// Out of line, so that the loops count_alone is inlined into stay small.
[[gnu::noinline]] void rebind_int(CScriptSlot* slot, int32_t r) {
  slot->rebind(new CScriptValue(static_cast<int>(r)));
}

}  // namespace

// A statement's "name++" or "name--" on a variable, whose result nobody
// reads: the variable takes the new value at once, where eval would keep
// the old one until the statement ends (nothing happens meanwhile). A
// number that only the variable holds steps in place.
inline bool CScriptEngine::count_alone(const CExpr* e) {
  if (!e->counts) return false;
  CScriptSlot* found = find_name(e->a);
  if (!found) return false;
  const CLink& link = e->links[0];
  compiled_pos_ = link.pos;
  CScriptValue* v = found->value;
  if (v->flags == INTEGER) {
    const uint32_t x = static_cast<uint32_t>(v->int_value);
    const int32_t r = static_cast<int32_t>(link.op == TK_PLUSPLUS ? x + 1 : x - 1);
    // A number held elsewhere too (a member given the variable) gets the
    // new number apply_operator would make.
    if (int_alone(v)) {
      overwrite_int(v, r);
    } else {
      rebind_int(found, r);
    }
  } else {
    CScriptValue one(1);
    found->rebind(v->apply_operator(&one, link.op == TK_PLUSPLUS ? '+' : '-'));
  }
  return true;
}

// eval of an expression whose result nobody reads. A store to a member or
// an element goes to assign_at_once first, as eval_assign would send it.
inline void CScriptEngine::discard(const CExpr* e) {
  if (e->stores_member && assign_at_once(e)) return;
  if (!count_alone(e)) eval(e);
}

// The slot takes a new number r, as rebinding it to eval's new value would
// do; a number that only the slot holds is overwritten instead.
inline void set_number(CScriptSlot* slot, int32_t r) {
  if (int_alone(slot->value)) {
    overwrite_int(slot->value, r);
  } else {
    slot->rebind(new CScriptValue(static_cast<int>(r)));
  }
}

// A right side that gives a new number, with no value made on the way: a
// pure expression other than a name (a name's value would be shared by
// the assignment, not copied).
inline bool CScriptEngine::new_number(const CExpr* e, int32_t* out) {
  return e->pure && e->kind != CExpr::NAME && pure_int(e, out);
}

// "name = expression" where the name is a variable and the expression a
// new number (see new_number): eval_assign's store without its temporary.
// Null where eval_assign must run; it then reads only what was read here.
CScriptSlot* CScriptEngine::assign_number(const CExpr* e) {
  CScriptSlot* found = find_name(e->a);
  if (!found) return nullptr;
  check_depth_at(e->b->entry);
  int32_t r;
  if (!pure_int(e->b, &r)) return nullptr;
  compiled_pos_ = e->pos;
  set_number(found, r);
  return found;
}

int CScriptEngine::run_compiled(const CCompiled* c, bool& execute) {
  CScriptTokenizer* t = current_tokenizer;
  int report;
  try {
    report = exec(c->root, execute, t->prev_token_end);
  } catch (CScriptException*) {
    current_tokenizer = t;
    t->prev_token_end = compiled_pos_;
    throw;
  }
  // A loop at the end may have gone on to the next token already.
  int next = report == REPORT_NONE ? c->root->end : report_end_;
  if (t->index < next) t->jump_to(next);
  return report;
}

void CScriptEngine::syntax_error_at(int index, int expected) {
  CScriptTokenizer& t = tk();
  compiled_pos_ = t.code().tokens[index - 1].end;
  t.jump_to(index);
  t.unexpected(expected);
}

inline int CScriptEngine::exec_block(const CStmt* s, bool& execute) {
  for (const CStmt* inner : s->list) {
    // After a return the rest is only read, which does nothing here.
    if (!execute) break;
    int report = exec(inner, execute, inner->entry);
    if (report != REPORT_NONE) {
      report_end_ = s->end;
      return report;
    }
  }
  return REPORT_NONE;
}

int CScriptEngine::exec(const CStmt* s, bool& execute, int32_t entry) {
  check_depth_at(entry);
  switch (s->kind) {
    case CStmt::EXPRESSION: {
      check_depth_at(s->expr->entry);
      discard(s->expr);
      return REPORT_NONE;
    }
    case CStmt::BLOCK:
      return exec_block(s, execute);
    case CStmt::EMPTY:
      return REPORT_NONE;
    case CStmt::BREAK:
    case CStmt::CONTINUE:
      report_end_ = s->end;
      return s->kind == CStmt::BREAK ? TK_R_BREAK : TK_R_CONTINUE;
    case CStmt::VAR:
      exec_var(s);
      return REPORT_NONE;
    case CStmt::IF: {
      bool taken;
      {
        check_depth_at(s->expr->entry);
        taken = test(s->expr);
      }
      if (taken) {
        int report = exec(s->body, execute, s->body->entry);
        if (report != REPORT_NONE) return report;
      }
      if (!s->other || taken) return REPORT_NONE;
      return exec(s->other, execute, s->other->entry);
    }
    case CStmt::WHILE:
    case CStmt::FOR:
      return exec_loop(s, execute);
    case CStmt::RETURN: {
      slot_ptr value;
      if (s->expr) {
        check_depth_at(s->expr->entry);
        value = operand(s->expr);
      }
      return_value(value);
      execute = false;
      return REPORT_NONE;
    }
  }
  return REPORT_NONE;
}

// The top scope's slot of a declared name. While no scope's list changes,
// the same call finds the slot it found before.
CScriptSlot* CScriptEngine::declared_slot(
    const CStmt::declaration& d) {
  name_cache_entry& cached = name_cache_[d.site % NAME_CACHE_SIZE];
  if (cached.site == d.site && cached.epoch == child_list_epoch &&
      cached.stack == frame_.stack)
    return cached.slot;
  CScriptSlot* slot = scopes.back()->child_or_new(d.names[0]);
  // Only this function reads an entry of a declaration's site.
  cached.site = d.site;
  cached.epoch = child_list_epoch;
  cached.stack = frame_.stack;
  cached.slot = slot;
  return slot;
}

void CScriptEngine::exec_var(const CStmt* s) {
  for (const CStmt::declaration& d : s->declarations) {
    // A member's object stays while the value is made (var o.k = (o = 0)).
    slot_ptr slot(declared_slot(d));
    for (size_t i = 1; i < d.names.size(); i++)
      slot.step_to_member(slot->value->child_or_new(d.names[i]));
    if (d.value) {
      check_depth_at(d.value->entry);
      int32_t r;
      if (new_number(d.value, &r)) {
        set_number(slot.get(), r);
        continue;
      }
      if (const int32_t kind = empty_literal(d.value)) {
        // What eval would make, without the temporary that holds it.
        CScriptValue* made = new CScriptValue();
        made->flags = kind;
        slot->rebind(made);
        continue;
      }
      slot_ptr value = eval(d.value);
      slot->rebind(value.value());
    }
  }
}

int CScriptEngine::exec_loop(const CStmt* s, bool& execute) {
  const bool is_for = s->kind == CStmt::FOR;
  const CScriptCode& code = tk().code();
  if (is_for) {
    int report = exec(s->other, execute, s->other->entry);
    if (report != REPORT_NONE) {
      compiled_pos_ = code.tokens[report_end_ - 1].end;
      tk().jump_to(report_end_);
      first_pass_report(tk(), report, "Syntax error at %s: %s");
    }
  }
  bool first = false;
  if (execute) {
    check_depth_at(s->expr->entry);
    first = test(s->expr);
  }
  if (!first) return REPORT_NONE;  // the body is only read
  int report = exec(s->body, execute, s->body->entry);
  if (report != REPORT_NONE) {
    compiled_pos_ = code.tokens[report_end_ - 1].end;
    tk().jump_to(report_end_);
    first_pass_report(tk(), report,
                      is_for ? "Syntax error at %s: %s " : "Syntax error at %s: %s");
  }
  // The walker's first pass has read on to the token after the loop, and
  // its template text waits behind the later passes.
  if (tk().index < s->end) tk().jump_to(s->end);
  held_text held;
  hold_text_behind(tk().reading, code.tokens[s->end - 1].end + 1, &held);
  bool limited = repeat_compiled(s, execute);
  restore_held_text(&held);
  if (limited) {
    compiled_pos_ = code.tokens[s->end - 1].end;
    // The report names this loop's end: the tokenizer may stand further on,
    // at the end of a loop around this one.
    tk().prev_token_end = compiled_pos_;
    loop_limit(is_for ? "FOR Loop exceeded %d iterations at %s\n"
                      : "WHILE Loop exceeded %d iterations at %s\n");
  }
  return REPORT_NONE;
}

// repeat_loop on the tree. Each pass of the walker starts its ranges anew,
// where nothing is read yet: position 0.
bool CScriptEngine::repeat_compiled(const CStmt* s, bool& execute) {
  const bool is_for = s->kind == CStmt::FOR;
  const CScriptCode& code = tk().code();
  // Where the walker stands between passes: after the iterator of a for,
  // after the body of a while.
  const int32_t between = is_for ? code.tokens[s->else_index - 1].end
                                 : code.tokens[s->end - 1].end;
  if (is_for && execute) {
    check_depth_at(0);
    discard(s->iter);
  }
  for (int passes = LOOP_PASS_LIMIT; execute || !is_for; passes--) {
    if (passes == 0) return true;
    compiled_pos_ = between;
    check_script_running();
    // Between passes outside every call no expression holds a member.
    if (slots_detached && call_depth == 0) free_detached_slots();
    if (!execute) return false;
    {
      check_depth_at(0);
      if (!test(s->expr)) return false;
    }
    if (exec(s->body, execute, 0) == TK_R_BREAK) return false;
    if (execute && is_for) {
      check_depth_at(0);
      discard(s->iter);
    }
  }
  return false;
}

slot_ptr CScriptEngine::eval(const CExpr* e) {
  switch (e->kind) {
    case CExpr::INT:
      return temp_slot(new CScriptValue(static_cast<int>(e->int_value)));
    case CExpr::REAL:
      return temp_slot(new CScriptValue(e->real_value));
    case CExpr::STRING:
      if (e->text_bytes) return text_start(e);
      return temp_slot(new CScriptValue(e->text, STRING));
    case CExpr::TRUE_:
    case CExpr::FALSE_:
      return temp_slot(new CScriptValue(e->kind == CExpr::TRUE_));
    case CExpr::NULL_: {
      CScriptValue* v = new CScriptValue();
      v->flags = NULL_KIND;
      return temp_slot(v);
    }
    case CExpr::UNDEFINED:
      return temp_slot(new CScriptValue());
    case CExpr::NAME:
      return eval_name(e);
    case CExpr::OBJECT_:
    case CExpr::ARRAY_: {
      // Members and elements alike: children under the names kept in keys.
      CScriptValue* made = new CScriptValue();
      made->flags = e->kind == CExpr::OBJECT_ ? OBJECT : ARRAY;
      slot_ptr result = temp_slot(made);
      for (size_t i = 0; i < e->items.size(); i++) {
        check_depth_at(e->items[i]->entry);
        slot_ptr item = eval(e->items[i]);
        made->append_child(e->keys[i], item.value());
      }
      return result;
    }
    case CExpr::ASSIGN:
      if (e->numbers) {
        if (CScriptSlot* stored = assign_number(e)) return slot_ptr(stored);
      }
      if (e->grows) {
        if (CScriptSlot* grown = grow_assign(e)) return slot_ptr(grown);
      }
      return eval_assign(e);
    case CExpr::CONDITIONAL: {
      const CExpr* branch = test(e->a) ? e->b : e->c;
      check_depth_at(branch->entry);
      return eval(branch);
    }
    case CExpr::SHIFT: {
      slot_ptr left = eval(e->a);
      check_depth_at(e->b->entry);
      slot_ptr count = eval(e->b);
      int n = count.value()->as_int() & 31;
      uint32_t bits = static_cast<uint32_t>(left.value()->as_int());
      int32_t result;
      if (e->op == TK_LSHIFT) {
        result = static_cast<int32_t>(bits << n);
      } else if (e->op == TK_RSHIFT) {
        result = static_cast<int32_t>(bits) >> n;
      } else {
        result = static_cast<int32_t>(bits >> n);
      }
      take_result(left, new CScriptValue(static_cast<int>(result)));
      return left;
    }
    case CExpr::NOT: {
      slot_ptr operand = eval(e->a);
      CScriptValue zero(0);
      compiled_pos_ = e->pos;
      apply(operand, &zero, TK_EQUAL);
      return operand;
    }
    default: {
      int32_t r;
      if (e->pure && pure_int(e, &r))
        return temp_slot(new CScriptValue(static_cast<int>(r)));
      return eval_chain(e);
    }
  }
}

// The operator with a right operand that needs no slot of its own: the
// operators only read it, and a temporary would hold nothing else.
void CScriptEngine::apply_borrowed(slot_ptr& left, const CLink& link,
                                   CScriptSlot* grow) {
  if (link.operand->kind == CExpr::INT) {
    CScriptValue number(static_cast<int>(link.operand->int_value));
    compiled_pos_ = link.pos;
    apply(left, &number, link.op, grow);
    return;
  }
  if (link.operand->kind == CExpr::STRING) {
    compiled_pos_ = link.pos;
    // A text taking it in place needs only its bytes.
    if (CScriptValue* l = text_in_place(left, link.op, grow)) {
      append_text(l, link.operand->text);
      return;
    }
    CScriptValue text(link.operand->text, STRING);
    apply(left, &text, link.op, grow);
    return;
  }
  CScriptSlot* found = find_name(link.operand);
  compiled_pos_ = link.pos;
  if (found) {
    apply(left, found->value, link.op, grow);
  } else {
    CScriptValue undefined;
    apply(left, &undefined, link.op, grow);
  }
}

// The operator with a right operand that is a new number (see new_number):
// a number of its own here, as the operators only read it; false where
// the operand must be evaluated.
inline bool CScriptEngine::apply_number(slot_ptr& left, const CLink& link,
                                        CScriptSlot* grow) {
  int32_t r;
  if (!new_number(link.operand, &r)) return false;
  CScriptValue number(static_cast<int>(r));
  compiled_pos_ = link.pos;
  apply(left, &number, link.op, grow);
  return true;
}

// The own member that a piece of one member step reads (see member_read
// in the compiler), when neither it nor its object is l; null where eval
// must read it (a member to be made or inherited, a missing name).
CScriptSlot* CScriptEngine::own_member(const CExpr* piece,
                                       const CScriptValue* l) {
  if (piece->kind != CExpr::NAME || piece->steps.size() != 1 ||
      piece->steps[0].kind != CStep::MEMBER)
    return nullptr;
  CScriptSlot* found = find_name(piece);
  if (!found || found->value == l) return nullptr;
  CScriptSlot* member = found->value->find_child(piece->steps[0].name.c_str());
  return member && member->value != l ? member : nullptr;
}

// The pieces from link k on that "+" appends to l, a text that takes them
// in place (see text_in_place), while each piece only reads (see
// CLink::piece): a text, a number, a plain name other than l's own, or a
// new number (see new_number). Reading them changes nothing that
// text_in_place looked at, so it was asked once for all. The index of the
// first link left.
size_t CScriptEngine::append_pieces(CScriptValue* l, const CExpr* e,
                                    size_t k) {
  for (; k < e->links.size(); k++) {
    const CLink& link = e->links[k];
    if (!link.piece) break;
    const CExpr* piece = link.operand;
    int32_t number;
    if (piece->kind == CExpr::STRING) {
      compiled_pos_ = link.pos;
      append_text(l, piece->text);
    } else if (piece->kind == CExpr::INT) {
      compiled_pos_ = link.pos;
      append_number(l, piece->int_value);
    } else if (piece->kind == CExpr::NAME && piece->steps.empty()) {
      CScriptSlot* found = find_name(piece);
      if (found && found->value == l) break;
      compiled_pos_ = link.pos;
      if (found) {
        grow_text(l, found->value);
      } else {
        CScriptValue undefined;
        grow_text(l, &undefined);
      }
    } else if (new_number(piece, &number)) {
      compiled_pos_ = link.pos;
      append_number(l, number);
    } else if (CScriptSlot* member = own_member(piece, l)) {
      compiled_pos_ = link.pos;
      grow_text(l, member->value);
    } else {
      break;
    }
  }
  return k;
}

// "s = s + ..." (see CExpr::grows) where s's text grows alone: what
// eval_assign does, without the dispatch of its two sides. The sum is
// not tried on INTEGERs first, since s is a text. Null where eval_assign
// must run; only s was looked up then.
CScriptSlot* CScriptEngine::grow_assign(const CExpr* e) {
  CScriptSlot* target = find_name(e->a);
  if (!target || !grows_alone(target->value)) return nullptr;
  const CExpr* sum = e->b;
  grow_scope scope(&grow_target_, target);
  check_depth_at(sum->entry);
  slot_ptr right = eval_chain(sum);
  compiled_pos_ = e->pos;
  target->rebind(right.value());
  return target;
}

slot_ptr CScriptEngine::eval_chain(const CExpr* e) {
  if (e->kind == CExpr::SUM) {
    slot_ptr left = operand(e->a);
    if (e->negate) {
      CScriptValue zero(0);
      compiled_pos_ = e->pos;
      take_result(left, zero.apply_operator(left.value(), '-'));
    }
    const size_t links = e->links.size();
    for (size_t k = 0; k < links; k++) {
      CScriptValue* l;
      if (e->links[k].piece && ((l = text_in_place(left, '+', grow_target_)) ||
                                (k == 0 && e->tail_bytes &&
                                 (l = text_after(left, e))))) {
        k = append_pieces(l, e, k);
        if (k == links) break;
      }
      const CLink& link = e->links[k];
      if (link.operand && borrows(link.operand)) {
        apply_borrowed(left, link, grow_target_);
      } else if (link.operand && apply_number(left, link, grow_target_)) {
        continue;
      } else if (link.operand) {
        slot_ptr right = operand(link.operand);
        compiled_pos_ = link.pos;
        apply(left, right.value(), link.op, grow_target_);
      } else {
        CScriptValue one(1);
        compiled_pos_ = link.pos;
        CScriptValue* changed = left.value()->apply_operator(
            &one, link.op == TK_PLUSPLUS ? '+' : '-');
        // The result is the old value; the variable's slot takes the new one.
        slot_ptr old = temp_slot(left.value());
        left->rebind(changed);
        left = std::move(old);
      }
    }
    return left;
  }
  slot_ptr left = operand(e->a);
  if (e->kind == CExpr::LOGICAL) {
    for (const CLink& link : e->links) {
      int op = link.op;
      bool short_circuit = false;
      if (op == TK_ANDAND) short_circuit = !truth(left.value());
      if (op == TK_OROR) short_circuit = truth(left.value());
      if (short_circuit) continue;
      slot_ptr right = operand(link.operand);
      if (op == TK_ANDAND || op == TK_OROR) {
        take_result(left, new CScriptValue(truth(left.value())));
        take_result(right, new CScriptValue(truth(right.value())));
        op = op == TK_ANDAND ? '&' : '|';
      }
      compiled_pos_ = link.pos;
      apply(left, right.value(), op);
    }
    return left;
  }
  // COMPARISON, PRODUCT
  for (const CLink& link : e->links) {
    if (borrows(link.operand)) {
      apply_borrowed(left, link, nullptr);
      continue;
    }
    if (apply_number(left, link, nullptr)) continue;
    slot_ptr right = operand(link.operand);
    compiled_pos_ = link.pos;
    apply(left, right.value(), link.op);
  }
  return left;
}

slot_ptr CScriptEngine::eval_assign(const CExpr* e) {
  if (e->stores_member) {
    if (CScriptSlot* done = assign_at_once(e)) return slot_ptr(done);
  }
  slot_ptr left = eval(e->a);
  if (left.is_temp()) bind_assigned(&left);
  CScriptSlot* grow = nullptr;
  if (e->grows && !left.is_temp() && grows_alone(left.value()))
    grow = left.get();
  slot_ptr right;
  {
    grow_scope scope(&grow_target_, grow);
    check_depth_at(e->b->entry);
    right = eval(e->b);
  }
  compiled_pos_ = e->pos;
  store(left, right.value(), e->op);
  return left;
}

// pure_int of an index, a number or a plain name without the dispatch.
inline bool CScriptEngine::index_int(const CExpr* e, int32_t* out) {
  if (e->kind == CExpr::INT || (e->kind == CExpr::NAME && e->steps.empty()))
    return leaf_int(e, out);
  return e->pure && pure_int(e, out);
}

// The member or element of an assignment made anew, taking value (null: a
// new undefined one).
inline CScriptSlot* add_assigned(CScriptValue* object, const CStep& step,
                                 int32_t at, CScriptValue* value) {
  if (step.kind == CStep::MEMBER) return object->append_child(step.name, value);
  return object->append_element(at, value);
}

// "name.member = v" and "name[i] = v" where reading v changes nothing: a
// number, a text, a plain name, for members also a pure expression on
// INTEGERs. The general path makes the member first with an undefined
// value that the store then replaces; nothing v reads can tell that value
// from no member (no scope, no "length", no digits name for members), so
// the member takes v at once: its slot. Other right sides go to
// assign_apart. Null, with nothing done, where eval_assign must run.
CScriptSlot* CScriptEngine::assign_at_once(const CExpr* e) {
  const CExpr* left = e->a;
  if (e->op != '=' || left->kind != CExpr::NAME || left->steps.size() != 1)
    return nullptr;
  const CStep& step = left->steps[0];
  if (step.kind == CStep::CALL || step.is_length) return nullptr;
  const CExpr* right = e->b;
  int32_t number = 0;
  bool apart = false;
  switch (right->kind) {
    case CExpr::INT:
    case CExpr::REAL:
    case CExpr::STRING:
      break;
    case CExpr::NAME:
      if (!right->steps.empty()) apart = true;
      break;
    case CExpr::SUM:
    case CExpr::PRODUCT:
    case CExpr::COMPARISON:
      // An element made first would count in a ".length" read here.
      if (step.kind == CStep::INDEX || !right->pure || !pure_int(right, &number))
        apart = true;
      break;
    default:
      apart = true;
      break;
  }
  if (apart && !e->apart) return nullptr;
  CScriptSlot* base = find_name(left);
  if (!base || base->value->scope_mark) return nullptr;
  // Near the depth guard the general path reports where it would.
  char here;
  if (&here < stack_floor_ + 16384) return nullptr;
  CScriptValue* object = base->value;
  // The lookups of inherited members read the classes' children.
  if (apart && (object->refs != 1 || object == object_class ||
                object == array_class || object == string_class))
    return nullptr;
  CScriptSlot* target;
  int32_t at = 0;
  if (step.kind == CStep::MEMBER) {
    target = object->find_child(step.name.c_str());
    // lookup_inherited looks in the object's prototypes, then in a class:
    // where the name bits rule out both, a new member needs no call.
    if (!target && ((object->name_bloom & name_bit("prototype")) ||
                    (object->flags & (STRING | ARRAY)) ||
                    (object_class->name_bloom & name_bit(step.name.c_str()))))
      target = lookup_inherited(object, step.name);
  } else {
    // The index no array takes is refused where the general path refuses
    // it, before the right side.
    if (!index_int(step.index, &at) || at == INT32_MAX) return nullptr;
    target = object->find_element(at);
  }
  if (apart) return assign_apart(e, object, target, at);
  CScriptValue* value;
  switch (right->kind) {
    case CExpr::INT:
      value = new CScriptValue(static_cast<int>(right->int_value));
      break;
    case CExpr::REAL:
      value = new CScriptValue(right->real_value);
      break;
    case CExpr::STRING:
      value = new CScriptValue(right->text, STRING);
      break;
    case CExpr::NAME: {
      CScriptSlot* found = find_name(right);
      value = found ? found->value : new CScriptValue();
      break;
    }
    default:
      value = new CScriptValue(static_cast<int>(number));
      break;
  }
  if (!target) target = add_assigned(object, step, at, value);
  else target->rebind(value);
  compiled_pos_ = e->pos;
  return target;
}

// assign_at_once of a right side that must be evaluated (see CExpr::apart),
// with the left's target found (null: none yet). object has no holder but
// the left name's slot, and is no class nor scope: nothing the right side
// reads reaches it, so the member made after the right side, rather than
// before it, leaves everything as the general path would. When the right
// side fails, the member is made as the general path had made it.
CScriptSlot* CScriptEngine::assign_apart(const CExpr* e, CScriptValue* object,
                                         CScriptSlot* target, int32_t at) {
  const CStep& step = e->a->steps[0];
  slot_ptr right;
  {
    grow_scope scope(&grow_target_, nullptr);
    try {
      check_depth_at(e->b->entry);
      right = eval(e->b);
    } catch (CScriptException*) {
      if (!target) add_assigned(object, step, at, nullptr);
      throw;
    }
  }
  compiled_pos_ = e->pos;
  if (!target) return add_assigned(object, step, at, right.value());
  target->rebind(right.value());
  return target;
}

CScriptSlot* CScriptEngine::find_name_slow(const CExpr* e) {
  name_cache_entry& cached = name_cache_[e->site % NAME_CACHE_SIZE];
  const unsigned bit = static_cast<unsigned>(__builtin_ctz(e->name_bit));
  // lookup_variable, knowing where the name was found.
  CScriptSlot* found = nullptr;
  size_t i = scopes.size();
  while (i-- > 0) {
    CScriptValue* scope = scopes[i];
    if (!(scope->name_bloom & e->name_bit)) continue;
    found = scope->find_child(e->text.c_str());
    if (found) break;
  }
  cached.site = e->site;
  cached.epoch = child_list_epoch;
  cached.stack = frame_.stack;
  cached.pushes = shadow_pushes_[bit];
  // Found in root (scopes[0]) or nowhere: no scope above has the name.
  cached.global = !found || i == 0;
  cached.slot = found;
  cached.place = -1;
  if (found && frame_.shape != 0 && i + 1 == scopes.size()) {
    // Among the slots the call made (up to its "return" slot), the name
    // has the same place in every scope of this shape.
    int32_t k = 0;
    for (const CScriptSlot* s = scopes.back()->first_child;; s = s->next, k++) {
      if (s == found) {
        cached.place = k;
        cached.shape = frame_.shape;
        break;
      }
      if (s == frame_.result) break;
    }
  }
  return found;
}

slot_ptr CScriptEngine::eval_name(const CExpr* e) {
  CScriptSlot* found = find_name(e);
  slot_ptr current = found ? slot_ptr(found) : temp_slot(new CScriptValue(), e->text);
  if (e->steps.empty()) return current;
  // The temporary of a name that no scope holds.
  bool unknown = !found;
  CScriptValue* this_object = nullptr;
  // A slot found by a name of the tree has that name (up to a NUL, where
  // the call record's text ends too).
  const CText* name = &e->text;
  for (const CStep& step : e->steps) {
    if (step.kind == CStep::CALL) {
      const bool listed = !current.is_temp();
      slot_ptr result = call_step(step, current.get(), this_object, name);
      if (listed) {
        current.replace_listed_slot(result.release_slot());
      } else {
        current.replace_slot(result.release_slot());
      }
      unknown = false;
      name = nullptr;
    } else if (step.kind == CStep::MEMBER) {
      if (unknown) {
        compiled_pos_ = step.pos;
        throw_script_error("Object variable not defined '" + e->text +
                           "' must be defined");
      }
      CScriptValue* value = current.value();
      // An own member, the common reading, without the call.
      CScriptSlot* member = value->find_child(step.name.c_str());
      if (!member) member = member_not_own(value, step.name, step.is_length);
      this_object = value;
      current.step_to_member(member);
      name = &step.name;
    } else {
      check_depth_at(step.index->entry);
      CScriptValue* value;
      CScriptSlot* element;
      int32_t at;
      // Only an index an array refuses raises an error here: reported at
      // its "]", as the walker reports it.
      if (index_int(step.index, &at)) {
        // The INTEGER eval would make, whose text names the element.
        value = current.value();
        try {
          element = value->element_or_new(at);
        } catch (CScriptException*) {
          compiled_pos_ = step.pos;
          throw;
        }
      } else {
        slot_ptr index = eval(step.index);
        value = current.value();
        try {
          element = value->child_or_new(index.value()->as_text());
        } catch (CScriptException*) {
          compiled_pos_ = step.pos;
          throw;
        }
      }
      this_object = value;
      current.step_to_member(element);
      unknown = false;
      name = nullptr;
    }
  }
  return current;
}

// invoke_function with the arguments from the tree.
slot_ptr CScriptEngine::call_step(const CStep& step, CScriptSlot* slot,
                                  CScriptValue* this_object,
                                  const CText* name) {
  CScriptValue* function = slot->value;
  compiled_pos_ = step.pos;
  if (!(function->flags & FUNCTION))
    throw_script_error("Expecting '" + slot->name + "' to be a function");
  check_depth_at(step.pos);
  check_script_running();
  // Held for the call, so that arguments that reassign its name cannot
  // free it meanwhile.
  function->refs++;
  const bool has_this = this_object != nullptr;
  scope_fill fill;
  CScriptValue* scope = take_scope(function, has_this, &fill);
  if (this_object) {
    // Made here, so that calls without "this" pass no test of its making.
    static const CText this_name("this");
    bind_known(scope, &fill, this_name, named(fill.kept, "this"), this_object);
  }
  // The walker reads one argument per parameter: other counts fail where
  // its reading does.
  const size_t count = step.args.size();
  size_t k = 0;
  for (CScriptSlot* p = function->first_child; p; p = p->next, k++) {
    if (k >= count) syntax_error_at(step.close_index, TK_EOF);
    const CExpr* arg = step.args[k];
    check_depth_at(arg->entry);
    int32_t number;
    if (arg->pure && arg->kind != CExpr::NAME && pure_int(arg, &number)) {
      // What eval would give: a new number that nothing else holds.
      bind_number(scope, &fill, p->name, static_cast<int>(number));
      continue;
    }
    // A plain name that a scope holds is its slot, as eval would give it,
    // without the call; so is an own member of one. Its object need not be
    // held meanwhile: the scope holds the value before anything runs.
    CScriptSlot* found = nullptr;
    if (arg->kind == CExpr::NAME)
      found = arg->steps.empty() ? find_name(arg) : own_member(arg, nullptr);
    slot_ptr argument = found ? slot_ptr(found) : eval(arg);
    CScriptValue* value = argument.value();
    // Values without members arrive as copies; objects with members are
    // the caller's own. A temporary that nothing else holds is as good as
    // its copy, and so is any value for a native that only reads it.
    if (!value->has_children() &&
        !(argument.is_temp() && value->refs == 1 && !(value->flags & ~KIND_MASK) &&
          !value->native_fn) &&
        !reads_arguments(function))
      value = value->clone_value();
    bind_next(scope, &fill, p->name, value);
  }
  if (k < count) syntax_error_at(step.arg_first[k], ')');
  compiled_pos_ = step.close_pos;
  if (function->flags & NATIVE) {
    if (name && reads_arguments(function))
      return call_reader(scope, &fill, name, step, function, has_this);
    CScriptSlot* result_slot = begin_call(scope, &fill, name, slot,
                                          step.close_pos, function, has_this,
                                          true);
    if (native_waits(function)) push_sent();
    try {
      native_result_scope running(scope, result_slot);
      function->native_fn(scope, function->native_user);
    } catch (CScriptException*) {
      compiled_pos_ = step.close_pos;
      throw;
    }
    compiled_pos_ = step.close_pos;  // the native may have run code
    // A text the native could not build ends the page here, whatever the
    // native made of the refusal.
    if (text_refused()) throw_text_too_long();
    return end_call(scope, result_slot, function, has_this, true);
  }
  CScriptSlot* result_slot = begin_call(scope, &fill, name, slot,
                                        step.close_pos, function, has_this,
                                        false);
  CScriptTokenizer* kept = current_tokenizer;
  if (!function->code || function->code->data.len != function->text_value.len)
    function->code = read_script_code(function->as_text(), 1);
  // What the body installs goes with the call.
  CScriptTokenizer& body = *body_reader(function->code);
  size_t mark = installed_.size();
  current_tokenizer = &body;
  bool execute = true;
  try {
    // A body compiled whole runs from its tree at once; a break or
    // continue it reports ends it, as the walker's block would.
    const CCompiled* c =
        compiled_form ? compiled_at(*function->code, 0) : nullptr;
    if (c && c->root->kind == CStmt::BLOCK &&
        c->root->end - 1 <= body.last_index()) {
      // The statements at once: the depth was checked at the call.
      exec_block(c->root, execute);
    } else {
      run_block(execute);
    }
  } catch (CScriptException*) {
    uninstall_to(mark, kept);
    compiled_pos_ = step.close_pos;
    throw;
  }
  if (installed_.size() > mark) {
    uninstall_to(mark, kept);
  } else {
    current_tokenizer = kept;
  }
  return end_call(scope, result_slot, function, has_this, false);
}

