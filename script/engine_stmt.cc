// Statements run straight from the tokens: blocks, var, if, while, for,
// break, continue, return and named functions; loops replay their ranges
// of tokens. Also the two name lookups.
#include <string.h>

#include <unordered_set>

#include "script/engine.h"
#include "script/engine_internal.h"
#include "script/run_checks.h"

using engine_ops::first_pass_report;
using engine_ops::truth;

// block -> '{' statement* '}'
int CScriptEngine::run_block(bool& execute) {
  if (execute && compiled_form && tk().index <= tk().last_index()) {
    const CCompiled* c = compiled_at(tk().code(), tk().index);
    if (c && c->root->kind == CStmt::BLOCK &&
        c->root->end - 1 <= tk().last_index())
      return run_compiled(c, execute);
  }
  tk().expect_token('{');
  if (!execute) {
    skip_block();
    return REPORT_NONE;
  }
  while (tk().token != TK_EOF && tk().token != '}') {
    int report = run_statement(execute);
    if (report != REPORT_NONE) {
      skip_block();
      return report;
    }
  }
  tk().expect_token('}');
  return REPORT_NONE;
}

// Passes the rest of a block whose "{" is read, its "}" included, counting
// braces; template text on the way still goes out.
void CScriptEngine::skip_block() {
  int depth = 1;
  while (depth > 0 && tk().token != TK_EOF) {
    if (tk().token == '{') depth++;
    if (tk().token == '}') depth--;
    tk().scan_token();
  }
}

int CScriptEngine::run_statement(bool& execute) {
  check_depth();
  if (execute) {
    if (compiled_form && tk().index <= tk().last_index()) {
      const CCompiled* c = compiled_at(tk().code(), tk().index);
      if (c && c->root->end - 1 <= tk().last_index())
        return run_compiled(c, execute);
    }
    return run_statement_once(execute);
  }
  // Code only read acts on nothing and reports nothing.
  read_once([&] { run_statement_once(execute); });
  return REPORT_NONE;
}

int CScriptEngine::run_statement_once(bool& execute) {
  switch (tk().token) {
    case TK_ID:
    case TK_INT:
    case TK_FLOAT:
    case TK_STRING:
    case '-': {
      parse_assignment(execute);
      tk().expect_token(';');
      return REPORT_NONE;
    }
    case '{':
      return run_block(execute);
    case ';':
      tk().scan_token();
      return REPORT_NONE;
    case TK_R_BREAK:
    case TK_R_CONTINUE: {
      int report = tk().token;
      tk().scan_token();
      tk().expect_token(';');
      return execute ? report : REPORT_NONE;
    }
    case TK_R_VAR:
      return run_var(execute);
    case TK_R_IF:
      return run_if(execute);
    case TK_R_WHILE:
      return run_while(execute);
    case TK_R_FOR:
      return run_for(execute);
    case TK_R_RETURN:
      return run_return(execute);
    case TK_R_FUNCTION:
      return run_function_statement(execute);
    case TK_EOF:
      return REPORT_NONE;
    default:
      tk().unexpected(TK_EOF);
  }
}

// var -> 'var' (ID ('.' ID)* ('=' assignment)?) (',' ...)* ';'
int CScriptEngine::run_var(bool& execute) {
  tk().scan_token();
  while (tk().token != ';') {
    // A member's object stays while the value is made (var o.k = (o = 0)).
    slot_ptr slot;
    if (execute)
      slot = slot_ptr(scopes.back()->child_or_new(tk().token_text()));
    tk().expect_token(TK_ID);
    while (tk().token == '.') {
      tk().scan_token();
      if (execute)
        slot.step_to_member(slot->value->child_or_new(tk().token_text()));
      tk().expect_token(TK_ID);
    }
    if (tk().token == '=') {
      tk().scan_token();
      slot_ptr value = parse_assignment(execute);
      if (execute) slot->rebind(value.get() ? value.value() : new CScriptValue());
    }
    if (tk().token == ';') break;
    tk().expect_token(',');
  }
  tk().expect_token(';');
  return REPORT_NONE;
}

// if -> 'if' '(' assignment ')' statement ('else' statement)?
int CScriptEngine::run_if(bool& execute) {
  tk().scan_token();
  tk().expect_token('(');
  bool taken;
  {
    slot_ptr condition = parse_assignment(execute);
    taken = execute && truth(condition.value());
  }
  tk().expect_token(')');
  bool skipped = false;
  int report = taken ? run_statement(execute) : run_statement(skipped);
  if (report != REPORT_NONE) return report;
  if (tk().token != TK_R_ELSE) return REPORT_NONE;
  tk().scan_token();
  bool skipped_else = false;
  return taken ? run_statement(skipped_else) : run_statement(execute);
}

void CScriptEngine::loop_limit(const char* message) {
  CScriptSlot top(root, CText());
  // The report ends the page: it is its body, behind the page's header.
  send_header_once();
  root->dump_tree(client_socket, CText(), &top);
  push_sent();
  sock_printf(client_socket, message, LOOP_PASS_LIMIT,
              tk().describe_position(-1).c_str());
  throw_script_error("LOOP_ERROR");
}

// The passes after a loop's first: each tests the condition anew, runs the
// body and then the iterator of a for. true when the pass limit stopped
// the loop, which happens before a further test of the condition.
bool CScriptEngine::repeat_loop(bool& execute, CScriptTokenizer* condition,
                                CScriptTokenizer* body,
                                CScriptTokenizer* iterator) {
  auto run_iterator = [&] {
    if (!iterator) return;
    iterator->rewind();
    current_tokenizer = iterator;
    parse_assignment(execute);
  };
  run_iterator();
  // A for ends once a return has cleared the flag; a while tests again.
  for (int passes = LOOP_PASS_LIMIT; execute || !iterator; passes--) {
    if (passes == 0) return true;
    check_script_running();
    // Between passes outside every call no expression holds a member.
    if (slots_detached && call_depth == 0) free_detached_slots();
    condition->rewind();
    current_tokenizer = condition;
    {
      slot_ptr test = parse_assignment(execute);
      if (!execute || !truth(test.value())) return false;
    }
    body->rewind();
    current_tokenizer = body;
    if (run_statement(execute) == TK_R_BREAK) return false;
    if (execute) run_iterator();
  }
  return false;
}

// The first pass has run in the current tokenizer; the others replay the
// ranges. Text the first pass read past the loop's end is held back until
// the later passes have made their output.
void CScriptEngine::finish_loop(bool& execute, bool first, size_t mark,
                                CScriptTokenizer* condition,
                                CScriptTokenizer* body,
                                CScriptTokenizer* iterator,
                                const char* limit_message) {
  CScriptTokenizer* kept = current_tokenizer;
  held_text held;
  bool limited = false;
  if (first) {
    hold_text_behind(body->reading, body->data_end(), &held);
    limited = repeat_loop(execute, condition, body, iterator);
  }
  uninstall_to(mark, kept);
  restore_held_text(&held);
  if (limited) loop_limit(limit_message);
}

// while -> 'while' '(' assignment ')' statement
int CScriptEngine::run_while(bool& execute) {
  tk().scan_token();
  tk().expect_token('(');
  int start = tk().index;
  bool first;
  {
    slot_ptr condition = parse_assignment(execute);
    first = execute && truth(condition.value());
  }
  size_t mark = installed_.size();
  CScriptTokenizer* condition = tk().sub_range(start);
  adopt(condition);
  tk().expect_token(')');

  start = tk().index;
  bool skipped = false;
  int report = first ? run_statement(execute) : run_statement(skipped);
  if (report != REPORT_NONE)
    first_pass_report(tk(), report, "Syntax error at %s: %s");
  CScriptTokenizer* body = tk().sub_range(start);
  adopt(body);
  finish_loop(execute, first, mark, condition, body, nullptr,
              "WHILE Loop exceeded %d iterations at %s\n");
  return REPORT_NONE;
}

// for -> 'for' '(' statement assignment ';' assignment ')' statement
int CScriptEngine::run_for(bool& execute) {
  tk().scan_token();
  tk().expect_token('(');
  int report = run_statement(execute);
  if (report != REPORT_NONE)
    first_pass_report(tk(), report, "Syntax error at %s: %s");

  int start = tk().index;
  bool first;
  {
    slot_ptr condition = parse_assignment(execute);
    first = execute && truth(condition.value());
  }
  size_t mark = installed_.size();
  CScriptTokenizer* condition = tk().sub_range(start);
  adopt(condition);
  tk().expect_token(';');

  start = tk().index;
  {
    bool reading = false;
    parse_assignment(reading);
  }
  CScriptTokenizer* iterator = tk().sub_range(start);
  adopt(iterator);
  tk().expect_token(')');

  start = tk().index;
  bool skipped = false;
  report = first ? run_statement(execute) : run_statement(skipped);
  if (report != REPORT_NONE)
    first_pass_report(tk(), report, "Syntax error at %s: %s ");
  CScriptTokenizer* body = tk().sub_range(start);
  adopt(body);
  finish_loop(execute, first, mark, condition, body, iterator,
              "FOR Loop exceeded %d iterations at %s\n");
  return REPORT_NONE;
}

// return -> 'return' assignment? ';'
int CScriptEngine::run_return(bool& execute) {
  tk().scan_token();
  slot_ptr value;
  if (tk().token != ';') value = parse_assignment(execute);
  if (execute) {
    return_value(value);
    execute = false;
  }
  value.reset();
  tk().expect_token(';');
  return REPORT_NONE;
}

// function -> 'function' ID parameters block
int CScriptEngine::run_function_statement(bool& execute) {
  slot_ptr function = read_function_literal();
  if (!execute) return REPORT_NONE;
  if (function->name.len == 0) {
    push_sent();
    sock_printf(client_socket,
                "Functions defined at statement-level are meant to have a "
                "name\n");
  } else {
    scopes.back()->put_child(function->name, function.value());
  }
  return REPORT_NONE;
}

CScriptSlot* CScriptEngine::lookup_variable(const CText& name) {
  return lookup_variable(name, name_bit(name.c_str()));
}

CScriptSlot* CScriptEngine::lookup_variable(const CText& name, uint32_t bit) {
  // Deep call chains put many scopes above the globals: most are passed
  // on their name bits alone.
  for (size_t i = scopes.size(); i-- > 0;) {
    CScriptValue* scope = scopes[i];
    if (!(scope->name_bloom & bit)) continue;
    if (CScriptSlot* s = scope->find_child(name.c_str())) return s;
  }
  return nullptr;
}

namespace {

// The member in the "prototype" chain of value. A chain that comes back to
// a value already passed ends there; a long one is searched to its end.
// first is the value's own "prototype" slot.
CScriptSlot* find_in_prototypes(CScriptSlot* first, const char* name) {
  // Short chains are the rule: their values are kept without allocating.
  const int SHORT_CHAIN = 64;
  const CScriptValue* seen[SHORT_CHAIN];
  int seen_count = 0;
  std::unordered_set<const CScriptValue*> seen_further;
  for (CScriptSlot* p = first; p; p = p->value->find_child("prototype")) {
    const CScriptValue* v = p->value;
    for (int i = 0; i < seen_count; i++) {
      if (seen[i] == v) return nullptr;
    }
    if (seen_count < SHORT_CHAIN) {
      seen[seen_count++] = v;
    } else if (!seen_further.insert(v).second) {
      return nullptr;
    }
    if (CScriptSlot* s = p->value->find_child(name)) return s;
  }
  return nullptr;
}

}  // namespace

CScriptSlot* CScriptEngine::lookup_inherited(CScriptValue* value,
                                             const CText& name) {
  const char* n = name.c_str();
  // Most values have no prototype: no call for the chain then.
  if (CScriptSlot* first = value->find_child("prototype")) {
    if (CScriptSlot* s = find_in_prototypes(first, n)) return s;
  }
  CScriptSlot* s = nullptr;
  if (value->flags & STRING) {
    s = string_class->find_child(n);
  } else if (value->flags & ARRAY) {
    s = array_class->find_child(n);
  }
  return s ? s : object_class->find_child(n);
}
