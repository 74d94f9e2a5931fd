// Expressions, parsed and evaluated in one pass by recursive descent over
// the current tokenizer, one function per precedence level. While the
// execute flag is false the same text is only read.
#include <string.h>

#include <algorithm>

#include "script/engine.h"
#include "script/engine_internal.h"
#include "script/run_checks.h"

using namespace engine_ops;

namespace {

bool is_length(const CText& name) {
  return name.len == 6 && memcmp(name.buf, "length", 6) == 0;
}


}  // namespace

// assignment -> conditional (('=' | '+=' | '-=') assignment)?
slot_ptr CScriptEngine::parse_assignment(bool& execute) {
  check_depth();
  // A lone name or literal before the end of the expression (or before an
  // assignment operator) passes no operator level: straight to primary.
  int first = tk().token;
  bool lone = (first == TK_ID || first == TK_INT || first == TK_STRING ||
               first == TK_FLOAT) &&
              (ends_expression(tk().next_token()) || is_assign(tk().next_token()));
  slot_ptr left(lone ? parse_primary(execute) : parse_conditional(execute));
  int op = tk().token;
  if (!is_assign(op)) return left;
  if (execute && left.is_temp()) bind_assigned(&left);
  CScriptSlot* grow = nullptr;
  if (execute && op == '=' && lone && first == TK_ID && !left.is_temp() &&
      grows_alone(left.value()) &&
      is_growing_assignment(tk().code(), tk().index, tk().last_index(),
                            left->name))
    grow = left.get();
  tk().scan_token();
  slot_ptr right;
  {
    grow_scope scope(&grow_target_, grow);
    right = parse_assignment(execute);
  }
  if (execute)
    store(left, right.get() ? right.value() : new CScriptValue(), op);
  return left;
}

CScriptSlot* CScriptEngine::member_of(CScriptValue* value, const CText& name,
                                      bool is_length) {
  CScriptSlot* member = value->find_child(name.c_str());
  return member ? member : member_not_own(value, name, is_length);
}

CScriptSlot* CScriptEngine::member_not_own(CScriptValue* value,
                                           const CText& name, bool is_length) {
  CScriptSlot* member = lookup_inherited(value, name);
  // The length of an array or a text: a new value made for this reading.
  if (!member && is_length && (value->flags & (ARRAY | STRING))) {
    int length = (value->flags & ARRAY) ? value->element_count()
                                        : value->text_value.len;
    member = new CScriptSlot(new CScriptValue(length), CText());
  }
  if (!member) member = value->append_child(name, nullptr);
  return member;
}

void CScriptEngine::bind_assigned(slot_ptr* left) {
  if ((*left)->name.len > 0) {
    *left = slot_ptr(root->put_child((*left)->name, left->value()));
  } else {
    push_sent();
    sock_printf(client_socket, "Trying to assign to an un-named type\n");
  }
}

// conditional -> logical ('?' assignment ':' assignment)?
slot_ptr CScriptEngine::parse_conditional(bool& execute) {
  slot_ptr condition(parse_logical(execute));
  if (tk().token != '?') return condition;
  tk().scan_token();
  bool reading = false;
  if (!execute) {
    parse_assignment(reading);
    tk().expect_token(':');
    parse_assignment(reading);
    return condition;
  }
  bool taken = truth(condition.value());
  condition.reset();
  slot_ptr first(parse_assignment(taken ? execute : reading));
  tk().expect_token(':');
  slot_ptr second(parse_assignment(taken ? reading : execute));
  return taken ? std::move(first) : std::move(second);
}

// logical -> comparison (('&' | '|' | '^' | '&&' | '||') comparison)*
slot_ptr CScriptEngine::parse_logical(bool& execute) {
  slot_ptr left(parse_comparison(execute));
  while (is_logical(tk().token)) {
    int op = tk().token;
    tk().scan_token();
    bool short_circuit = false;
    if (execute && op == TK_ANDAND) short_circuit = !truth(left.value());
    if (execute && op == TK_OROR) short_circuit = truth(left.value());
    bool reading = false;
    slot_ptr right(parse_comparison(short_circuit ? reading : execute));
    if (!execute || short_circuit) continue;
    if (op == TK_ANDAND || op == TK_OROR) {
      take_result(left, new CScriptValue(truth(left.value())));
      take_result(right, new CScriptValue(truth(right.value())));
      op = op == TK_ANDAND ? '&' : '|';
    }
    apply(left, right.value(), op);
  }
  return left;
}

// comparison -> shift (('==' | '!=' | '===' | '!==' | '<' | '<=' | '>' |
//               '>=') shift)*
slot_ptr CScriptEngine::parse_comparison(bool& execute) {
  slot_ptr left(parse_shift(execute));
  while (is_comparison(tk().token)) {
    int op = tk().token;
    tk().scan_token();
    slot_ptr right(parse_shift(execute));
    if (execute) apply(left, right.value(), op);
  }
  return left;
}

// shift -> sum (('<<' | '>>' | '>>>') assignment)?
slot_ptr CScriptEngine::parse_shift(bool& execute) {
  slot_ptr left(parse_sum(execute));
  int op = tk().token;
  if (op != TK_LSHIFT && op != TK_RSHIFT && op != TK_RSHIFTUNSIGNED)
    return left;
  tk().scan_token();
  slot_ptr count(parse_assignment(execute));
  if (execute) {
    int n = count.value()->as_int() & 31;
    uint32_t bits = static_cast<uint32_t>(left.value()->as_int());
    int32_t result;
    if (op == TK_LSHIFT) {
      result = static_cast<int32_t>(bits << n);
    } else if (op == TK_RSHIFT) {
      result = static_cast<int32_t>(bits) >> n;
    } else {
      result = static_cast<int32_t>(bits >> n);
    }
    take_result(left, new CScriptValue(static_cast<int>(result)));
  }
  return left;
}

// sum -> '-'? product (('+' | '-') product | '++' | '--')*
slot_ptr CScriptEngine::parse_sum(bool& execute) {
  slot_ptr left;
  if (tk().token == '-') {
    tk().scan_token();
    left = slot_ptr(parse_product(execute));
    if (execute) {
      CScriptValue zero(0);
      take_result(left, zero.apply_operator(left.value(), '-'));
    }
  } else {
    left = slot_ptr(parse_product(execute));
  }
  for (;;) {
    int op = tk().token;
    if (op == '+' || op == '-') {
      tk().scan_token();
      slot_ptr right(parse_product(execute));
      if (execute) apply(left, right.value(), op, grow_target_);
    } else if (op == TK_PLUSPLUS || op == TK_MINUSMINUS) {
      tk().scan_token();
      if (!execute) continue;
      CScriptValue one(1);
      CScriptValue* changed =
          left.value()->apply_operator(&one, op == TK_PLUSPLUS ? '+' : '-');
      // The result is the old value; the variable's slot takes the new one.
      slot_ptr old = temp_slot(left.value());
      left->rebind(changed);
      left = std::move(old);
    } else {
      return left;
    }
  }
}

// product -> not (('*' | '/' | '%') not)*
slot_ptr CScriptEngine::parse_product(bool& execute) {
  slot_ptr left(parse_not(execute));
  while (tk().token == '*' || tk().token == '/' || tk().token == '%') {
    int op = tk().token;
    tk().scan_token();
    slot_ptr right(parse_not(execute));
    if (execute) apply(left, right.value(), op);
  }
  return left;
}

// not -> '!'? primary
slot_ptr CScriptEngine::parse_not(bool& execute) {
  if (tk().token != '!') return parse_primary(execute);
  tk().scan_token();
  slot_ptr operand(parse_primary(execute));
  if (execute) {
    CScriptValue zero(0);
    apply(operand, &zero, TK_EQUAL);
  }
  return operand;
}

// primary -> '(' assignment ')' | literal | object | array | function
//          | 'new' ID arguments? | ID ('(' arguments ')' | '.' ID |
//            '[' assignment ']')*
slot_ptr CScriptEngine::parse_primary(bool& execute) {
  CScriptTokenizer& t = tk();
  switch (t.token) {
    case '(': {
      t.scan_token();
      slot_ptr inner(parse_assignment(execute));
      tk().expect_token(')');
      return inner;
    }
    case TK_R_TRUE:
    case TK_R_FALSE: {
      bool value = t.token == TK_R_TRUE;
      t.scan_token();
      return temp_slot(new CScriptValue(value));
    }
    case TK_R_NULL: {
      t.scan_token();
      CScriptValue* v = new CScriptValue();
      v->flags = NULL_KIND;
      return temp_slot(v);
    }
    case TK_R_UNDEFINED:
      t.scan_token();
      return temp_slot(new CScriptValue());
    case TK_INT:
    case TK_FLOAT: {
      // The number was read from the literal's text once, with the rules
      // of the text constructor.
      const script_token& literal = t.current();
      CScriptValue* v = t.token == TK_INT ? new CScriptValue(literal.int_value)
                                          : new CScriptValue(literal.real_value);
      t.scan_token();
      return temp_slot(v);
    }
    case TK_STRING: {
      CScriptValue* v = new CScriptValue(t.token_text(), STRING);
      t.scan_token();
      return temp_slot(v);
    }
    case '{':
      return parse_object_literal(execute);
    case '[':
      return parse_array_literal(execute);
    case TK_R_FUNCTION: {
      slot_ptr literal = read_function_literal();
      if (literal->name.len > 0) {
        side_effects_++;
        push_sent();
        sock_printf(client_socket,
                    "Functions not defined at statement-level are not meant "
                    "to have a name");
      }
      return literal;
    }
    case TK_R_NEW:
      return parse_new(execute);
    case TK_ID: {
      slot_ptr current;
      if (execute) {
        CScriptSlot* found = lookup_variable(t.token_text());
        current = found ? slot_ptr(found)
                        : temp_slot(new CScriptValue(), t.token_text());
      } else {
        current = temp_slot(new CScriptValue());
      }
      t.scan_token();
      return parse_member_steps(execute, std::move(current));
    }
    case TK_EOF:
      return temp_slot(new CScriptValue());
    default:
      t.unexpected(TK_EOF);
  }
}

// The calls, members and elements after a name.
slot_ptr CScriptEngine::parse_member_steps(bool& execute,
                                           slot_ptr first) {
  slot_ptr current(std::move(first));
  // The temporary of a name that no scope holds.
  bool unknown = execute && current.is_temp();
  CText unknown_name = unknown ? current->name : CText();
  CScriptValue* this_object = nullptr;
  for (;;) {
    int step = tk().token;
    if (step == '(') {
      slot_ptr result = invoke_function(execute, current.get(), this_object);
      if (result.get()) current.replace_slot(result.release_slot());
      unknown = false;
    } else if (step == '.') {
      tk().scan_token();
      if (execute) {
        if (unknown) {
          throw_script_error("Object variable not defined '" + unknown_name +
                             "' must be defined");
        }
        const CText& name = tk().token_text();
        CScriptValue* value = current.value();
        CScriptSlot* member = member_of(value, name, is_length(name));
        this_object = value;
        current.step_to_member(member);
      }
      tk().expect_token(TK_ID);
    } else if (step == '[') {
      tk().scan_token();
      slot_ptr index(parse_assignment(execute));
      tk().expect_token(']');
      if (execute) {
        CScriptValue* value = current.value();
        CScriptSlot* element = value->child_or_new(index.value()->as_text());
        this_object = value;
        current.step_to_member(element);
      }
      unknown = false;
    } else {
      return current;
    }
  }
}

// new -> 'new' ID ('(' arguments ')')?
slot_ptr CScriptEngine::parse_new(bool& execute) {
  tk().scan_token();
  if (!execute) {
    tk().scan_token();
    if (tk().token == '(') skip_arguments();
    return temp_slot(new CScriptValue());
  }
  CScriptSlot* found = lookup_variable(tk().token_text());
  if (!found) {
    push_sent();
    sock_printf(client_socket, "%s is not a valid class name",
                tk().token_text().c_str());
    return temp_slot(new CScriptValue());
  }
  tk().scan_token();
  CScriptValue* object = new CScriptValue();
  object->flags = OBJECT;
  slot_ptr result = temp_slot(object);
  if (found->value->flags & FUNCTION) {
    invoke_function(execute, found, object);
  } else {
    object->append_child("prototype", found->value);
    if (tk().token == '(') {
      tk().scan_token();
      tk().expect_token(')');
    }
  }
  return result;
}

// An argument list only read: '(' (assignment (',' assignment)*)? ')'
void CScriptEngine::skip_arguments() {
  read_once([&] { read_arguments(); });
}

void CScriptEngine::read_arguments() {
  tk().expect_token('(');
  bool reading = false;
  while (tk().token != ')') {
    parse_assignment(reading);
    if (tk().token == ')') break;
    tk().expect_token(',');
  }
  tk().expect_token(')');
}

// object -> '{' ((STRING | ID) ':' assignment (',' ...)* ','?)? '}'
slot_ptr CScriptEngine::parse_object_literal(bool& execute) {
  CScriptValue* object = new CScriptValue();
  object->flags = OBJECT;
  slot_ptr result = temp_slot(object);
  tk().scan_token();
  while (tk().token != '}') {
    const CText& key = tk().token_text();
    tk().expect_token(tk().token == TK_STRING ? TK_STRING : TK_ID);
    tk().expect_token(':');
    slot_ptr member(parse_assignment(execute));
    if (execute) object->append_child(key, member.value());
    if (tk().token != '}') tk().expect_token(',');
  }
  tk().expect_token('}');
  return result;
}

// array -> '[' (assignment (',' assignment)* ','?)? ']'
slot_ptr CScriptEngine::parse_array_literal(bool& execute) {
  CScriptValue* array = new CScriptValue();
  array->flags = ARRAY;
  slot_ptr result = temp_slot(array);
  tk().scan_token();
  CText name;
  for (int index = 0; tk().token != ']'; index++) {
    slot_ptr element(parse_assignment(execute));
    if (execute) {
      format(&name, "%d", index);
      array->append_child(name, element.value());
    }
    if (tk().token != ']') tk().expect_token(',');
  }
  tk().expect_token(']');
  return result;
}

// A text literal that starts a sum (see CExpr::text_bytes): what eval of
// the literal gives, with room for the sum's pieces. Here rather than
// beside eval: the compiled form's file is at the compiler's inlining limit.
slot_ptr CScriptEngine::text_start(const CExpr* e) {
  CScriptValue* text = new CScriptValue();
  text->flags = STRING;
  const CText& literal = e->text;
  // The room past the literal is bounded: a sum of very many operands
  // that give little text must not hold much more than they give.
  text->text_value.reserve(std::min<int64_t>(
      {e->text_bytes, int64_t{literal.len} + 4096, TEXT_MAX_LEN}));
  text->text_value.append_bytes(literal.buf, literal.len);
  return temp_slot(text);
}

// The first operand of a sum with tail_bytes (see CExpr::tail_bytes), a
// text or a number, as what "+" of the literal after it would start: a new
// text of the operand's text, with room for the pieces. left takes it.
// Null for other kinds, which "+" treats otherwise.
CScriptValue* CScriptEngine::text_after(slot_ptr& left, const CExpr* e) {
  const CScriptValue* first = left.value();
  if (first->flags != STRING && first->flags != INTEGER) return nullptr;
  CScriptValue* text = new CScriptValue();
  text->flags = STRING;
  // The operand's own text fits in the room: only memory can fail here.
  const int64_t own = first->flags == STRING ? first->text_value.len : 11;
  try {
    text->text_value.reserve(std::min<int64_t>(
        own + std::min<int64_t>(e->tail_bytes, 4096), TEXT_MAX_LEN));
    if (first->flags == STRING) {
      append_text(text, first->text_value);
    } else {
      append_number(text, first->int_value);
    }
  } catch (...) {
    delete text;
    throw;
  }
  take_result(left, text);
  return text;
}
