// The compiled form of statements: a tree made once per reading of a text
// (CScriptCode) from its tokens, shared read-only by every engine that runs
// the reading. Only statements whose reading does nothing beside reading
// are compiled (no template text inside, no function literal); the others,
// and every statement only read, go through the token walker. Each node
// carries the byte positions the walker would show in an error there.
#ifndef SCRIPT_COMPILED_H
#define SCRIPT_COMPILED_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "script/tokenizer.h"
#include "text/text.h"

struct CExpr;

// A step after a name: ".name", "[index]" or a call "(arguments)".
struct CStep {
  enum { MEMBER, INDEX, CALL } kind;
  CText name;            // MEMBER
  bool is_length = false;
  CExpr* index = nullptr;  // INDEX
  std::vector<CExpr*> args;  // CALL
  bool trailing_comma = false;
  // CALL: the last step of a statement's expression, whose result nobody
  // reads (the call may then give none).
  bool result_unused = false;
  // MEMBER: the end of "."; INDEX: the end of "]"; CALL: the end before "("
  int32_t pos = 0;
  int32_t close_pos = 0;  // CALL: the end of ")"
  int32_t close_index = 0;  // CALL: the token index of ")"
  std::vector<int32_t> arg_first;  // CALL: token index of each argument
};

// One operator of a chain with its right operand (none for "++" "--").
struct CLink {
  int op;
  CExpr* operand;
  int32_t pos;  // the end of the operand (or of "++")
  // "+" of a piece that append_pieces takes: a text, a number, a plain
  // name, a pure expression, or one member of a plain name.
  bool piece = false;
};

struct CExpr {
  enum Kind {
    INT, REAL, STRING, TRUE_, FALSE_, NULL_, UNDEFINED, NAME, OBJECT_, ARRAY_,
    ASSIGN, CONDITIONAL, LOGICAL, COMPARISON, SHIFT, SUM, PRODUCT, NOT
  } kind;
  int32_t entry = 0;  // the end of the token before this expression
  int32_t pos = 0;    // where this node's own operation is reported
  int op = 0;
  int32_t int_value = 0;
  double real_value = 0.0;
  CText text;  // STRING; NAME: the name
  uint32_t name_bit = 0;  // NAME
  uint64_t site = 0;      // NAME: a number no other name site ever has
  CExpr* a = nullptr;
  CExpr* b = nullptr;
  CExpr* c = nullptr;
  bool negate = false;  // SUM: a leading "-"
  bool lone = false;    // ASSIGN: the left side a lone name or literal
  bool grows = false;   // ASSIGN: "s = s + ..." that may grow s in place
  // Numbers and plain names under + - * / %, & | ^ and comparisons only:
  // reading it changes nothing, so it may be tried on INTEGERs first
  // (eval_int).
  bool pure = false;
  // A pure SUM, PRODUCT, COMPARISON or LOGICAL of one operator on two
  // operands, each a number or a plain name: the common test and argument,
  // tried first.
  bool binary = false;
  bool call = false;  // NAME: one step, a call
  bool counts = false;  // SUM: "name++" or "name--" alone (see count_alone)
  // ASSIGN: "name = " a pure expression other than a name (see
  // assign_number).
  bool numbers = false;
  // ASSIGN: "name.member = " or "name[index] = " where the right side only
  // reads (no call, no assignment, no "++" or "--") and no name in it is
  // the left's name: while the left's value has no holder but that name's
  // slot, the right side cannot reach it (see assign_apart).
  bool apart = false;
  // ASSIGN: the left side a name with one step (see assign_at_once).
  bool stores_member = false;
  std::vector<CStep> steps;   // NAME
  std::vector<CLink> links;   // chains
  std::vector<CExpr*> items;  // OBJECT_, ARRAY_
  std::vector<CText> keys;    // OBJECT_ keys, ARRAY_ index names
  // STRING that starts a sum with "+": about the bytes of the sum's text,
  // so that the text is made once with room for them rather than grown
  // piece by piece (a literal's own bytes, more for a call, 11, the
  // longest number's text, for any other operand); 0 for other literals.
  int64_t text_bytes = 0;
  // SUM whose first operand is no text literal and whose first "+" adds
  // one: the bytes of the "+" pieces, counted as text_bytes counts them,
  // so that a first operand that is a text or a number becomes a text
  // made once with room for them (see text_after); 0 for other sums.
  int64_t tail_bytes = 0;
};

struct CStmt {
  enum Kind {
    EXPRESSION, BLOCK, EMPTY, BREAK, CONTINUE, VAR, IF, WHILE, FOR, RETURN
  } kind;
  int32_t first = 0;  // token index of its first token
  int32_t end = 0;    // token index after its last token
  int32_t entry = 0;  // the end of the token before it
  CExpr* expr = nullptr;  // EXPRESSION, RETURN (may be null), conditions
  CExpr* iter = nullptr;  // FOR
  CStmt* body = nullptr;  // IF (then), loops
  CStmt* other = nullptr;  // IF (else); FOR: the initialiser
  std::vector<CStmt*> list;  // BLOCK
  int32_t else_index = 0;    // IF: token index of "else" or after the branch
  // VAR: one declaration each: the names, the value (or null).
  struct declaration {
    std::vector<CText> names;
    CExpr* value = nullptr;
    uint64_t site = 0;  // numbered as the name sites of CExpr are
  };
  std::vector<declaration> declarations;
};

// A compiled statement with the nodes it owns.
struct CCompiled {
  CStmt* root = nullptr;
  std::vector<std::unique_ptr<CExpr>> exprs;
  std::vector<std::unique_ptr<CStmt>> stmts;
};

// About what the compiled form of a reading costs per token at most, once
// every statement of it has run (each node takes a token of its own, the
// steps and operators a few bytes more), for those who bound memory.
const size_t COMPILED_BYTES_PER_TOKEN =
    sizeof(std::atomic<CCompiled*>) + sizeof(CExpr) + 2 * sizeof(void*);

// The compiled statement that starts at token index i of code, made at the
// first call; null when that statement is not compiled.
const CCompiled* compiled_statement(const CScriptCode& code, int i);

// The same without a call once the statement has been tried: a statement
// tried without success is marked by a tree with no root.
inline const CCompiled* compiled_at(const CScriptCode& code, int i) {
  const CCompiled* c = code.compiled[i].load(std::memory_order_acquire);
  if (!c) return compiled_statement(code, i);
  return c->root ? c : nullptr;
}

#endif
