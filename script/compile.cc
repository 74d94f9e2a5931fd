// The compiler of statements: reads the tokens of one statement with the
// walker's grammar into a CCompiled tree. Anything the walker would read
// differently in its two modes, or that does something while only read,
// is left to the walker: the statement is then not compiled.
#include "script/compiled.h"

#include <string.h>

#include <atomic>
#include <initializer_list>

#include "script/tokens.h"
#include "script/value.h"

namespace {

// Nesting deeper than this is left to the walker and its depth guard.
const int MAX_COMPILE_DEPTH = 100;

struct not_compiled {};

// Numbers the name sites of every tree made in the process.
std::atomic<uint64_t> name_sites{0};

// Marks a statement start as tried without success (its root is null).
CCompiled none_compiled;

// See CExpr::binary; e is a pure chain.
bool binary_of(const CExpr* e) {
  auto leaf = [](const CExpr* x) {
    return x->kind == CExpr::INT ||
           (x->kind == CExpr::NAME && x->steps.empty());
  };
  return e->pure && e->links.size() == 1 && leaf(e->a) &&
         leaf(e->links[0].operand);
}

bool same_text(const CText& a, const char* b, int n) {
  return a.len == n && memcmp(a.buf, b, static_cast<size_t>(n)) == 0;
}

// Whether evaluating e only reads, and names nothing called base (see
// CExpr::apart). The tree is as deep as its nesting, which is bounded.
bool reads_apart(const CExpr* e, const CText& base) {
  if (e->kind == CExpr::ASSIGN) return false;
  if (e->kind == CExpr::NAME) {
    if (same_text(e->text, base.buf, base.len)) return false;
    for (const CStep& step : e->steps) {
      if (step.kind == CStep::CALL) return false;
      if (step.index && !reads_apart(step.index, base)) return false;
    }
  }
  for (const CExpr* inner : {e->a, e->b, e->c}) {
    if (inner && !reads_apart(inner, base)) return false;
  }
  for (const CLink& link : e->links) {
    if (!link.operand || !reads_apart(link.operand, base)) return false;
  }
  for (const CExpr* item : e->items) {
    if (!reads_apart(item, base)) return false;
  }
  return true;
}

class CCompiler {
 public:
  CCompiler(const CScriptCode& code, CCompiled* out) : code_(code), out_(out) {}

  CStmt* statement_at(int i) {
    k_ = i;
    return statement();
  }
  int index() const { return k_; }

 private:
  int last_index() const { return static_cast<int>(code_.tokens.size()) - 1; }
  int id(int i) const {
    int last = last_index();
    return code_.tokens[i < last ? i : last].id;
  }
  const CText& text(int i) const {
    static const CText none;
    int t = code_.tokens[i].text;
    return t < 0 ? none : code_.texts[t];
  }
  // The end of the token before i: the walker's prev_token_end there.
  int32_t end_before(int i) const { return i > 0 ? code_.tokens[i - 1].end : 0; }
  void expect(int t) {
    if (id(k_) != t) throw not_compiled();
    k_++;
  }
  struct nesting {
    explicit nesting(int* depth) : depth_(depth) {
      if (++*depth_ > MAX_COMPILE_DEPTH) throw not_compiled();
    }
    ~nesting() { --*depth_; }
    int* depth_;
  };
  CExpr* expr(CExpr::Kind kind) {
    out_->exprs.emplace_back(new CExpr());
    CExpr* e = out_->exprs.back().get();
    e->kind = kind;
    e->entry = end_before(k_);
    return e;
  }
  CStmt* stmt(CStmt::Kind kind) {
    out_->stmts.emplace_back(new CStmt());
    CStmt* s = out_->stmts.back().get();
    s->kind = kind;
    s->first = k_;
    s->entry = end_before(k_);
    return s;
  }

  CStmt* statement();
  // A branch that is a block of one expression or return runs as that
  // statement: neither reports a break or continue for the block.
  static CStmt* branch(CStmt* s) {
    if (s->kind != CStmt::BLOCK || s->list.size() != 1) return s;
    CStmt* only = s->list[0];
    bool plain = only->kind == CStmt::EXPRESSION || only->kind == CStmt::RETURN;
    return plain ? only : s;
  }
  CStmt* block();
  CExpr* assignment();
  CExpr* conditional();
  CExpr* chain(CExpr::Kind kind, bool (*is_op)(int), CExpr* (CCompiler::*operand)());
  CExpr* logical() { return chain(CExpr::LOGICAL, is_logical, &CCompiler::comparison); }
  CExpr* comparison() { return chain(CExpr::COMPARISON, is_comparison, &CCompiler::shift); }
  CExpr* shift();
  CExpr* sum();
  CExpr* product();
  CExpr* not_expr();
  CExpr* primary();

  const CScriptCode& code_;
  CCompiled* out_;
  int k_ = 0;
  int depth_ = 0;
};

CStmt* CCompiler::statement() {
  nesting guard(&depth_);
  CStmt* s;
  switch (id(k_)) {
    case TK_ID:
    case TK_INT:
    case TK_FLOAT:
    case TK_STRING:
    case '-':
      s = stmt(CStmt::EXPRESSION);
      s->expr = assignment();
      if (s->expr->kind == CExpr::NAME && !s->expr->steps.empty() &&
          s->expr->steps.back().kind == CStep::CALL)
        s->expr->steps.back().result_unused = true;
      expect(';');
      break;
    case '{':
      return block();
    case ';':
      s = stmt(CStmt::EMPTY);
      k_++;
      break;
    case TK_R_BREAK:
    case TK_R_CONTINUE:
      s = stmt(id(k_) == TK_R_BREAK ? CStmt::BREAK : CStmt::CONTINUE);
      k_++;
      expect(';');
      break;
    case TK_R_VAR:
      s = stmt(CStmt::VAR);
      k_++;
      while (id(k_) != ';') {
        CStmt::declaration d;
        d.site = ++name_sites;
        if (id(k_) != TK_ID) throw not_compiled();
        d.names.push_back(text(k_));
        k_++;
        while (id(k_) == '.') {
          k_++;
          if (id(k_) != TK_ID) throw not_compiled();
          d.names.push_back(text(k_));
          k_++;
        }
        if (id(k_) == '=') {
          k_++;
          d.value = assignment();
        }
        s->declarations.push_back(std::move(d));
        if (id(k_) == ';') break;
        expect(',');
      }
      expect(';');
      break;
    case TK_R_IF:
      s = stmt(CStmt::IF);
      k_++;
      expect('(');
      s->expr = assignment();
      expect(')');
      s->body = branch(statement());
      s->else_index = k_;
      if (id(k_) == TK_R_ELSE) {
        k_++;
        s->other = branch(statement());
      }
      break;
    case TK_R_WHILE:
      s = stmt(CStmt::WHILE);
      k_++;
      expect('(');
      s->expr = assignment();
      expect(')');
      s->body = statement();
      break;
    case TK_R_FOR:
      s = stmt(CStmt::FOR);
      k_++;
      expect('(');
      s->other = statement();
      s->expr = assignment();
      expect(';');
      s->iter = assignment();
      s->else_index = k_;  // the ")" after the iterator
      expect(')');
      s->body = statement();
      break;
    case TK_R_RETURN:
      s = stmt(CStmt::RETURN);
      k_++;
      if (id(k_) != ';') s->expr = assignment();
      expect(';');
      break;
    default:
      // A statement's first token tells most that have no tree (a
      // function declaration): known without a throw, whose first use
      // costs a process the unwinder's code and tables.
      if (depth_ == 1) return nullptr;
      throw not_compiled();
  }
  s->end = k_;
  return s;
}

CStmt* CCompiler::block() {
  CStmt* s = stmt(CStmt::BLOCK);
  expect('{');
  while (id(k_) != '}') {
    if (id(k_) == TK_EOF) throw not_compiled();
    s->list.push_back(statement());
  }
  k_++;
  s->end = k_;
  return s;
}

CExpr* CCompiler::assignment() {
  nesting guard(&depth_);
  int start = k_;
  int first = id(k_);
  int next = id(k_ + 1);
  bool lone = (first == TK_ID || first == TK_INT || first == TK_STRING ||
               first == TK_FLOAT) &&
              (ends_expression(next) || is_assign(next));
  CExpr* left = lone ? primary() : conditional();
  if (!is_assign(id(k_))) return left;
  CExpr* e = expr(CExpr::ASSIGN);
  e->entry = end_before(start);
  e->op = id(k_);
  e->lone = lone;
  e->grows = e->op == '=' && lone && first == TK_ID &&
             is_growing_assignment(code_, k_, last_index(), text(start));
  k_++;
  e->a = left;
  e->b = assignment();
  e->pos = end_before(k_);
  e->numbers = e->op == '=' && left->kind == CExpr::NAME &&
               left->steps.empty() && e->b->pure && e->b->kind != CExpr::NAME;
  e->stores_member = !lone && left->kind == CExpr::NAME && left->steps.size() == 1;
  e->apart = e->stores_member && e->op == '=' &&
             left->steps[0].kind != CStep::CALL && reads_apart(e->b, left->text);
  return e;
}


CExpr* CCompiler::conditional() {
  CExpr* condition = logical();
  if (id(k_) != '?') return condition;
  CExpr* e = expr(CExpr::CONDITIONAL);
  k_++;
  e->a = condition;
  e->b = assignment();
  expect(':');
  e->c = assignment();
  return e;
}

CExpr* CCompiler::chain(CExpr::Kind kind, bool (*is_op)(int),
                        CExpr* (CCompiler::*operand)()) {
  CExpr* first = (this->*operand)();
  if (!is_op(id(k_))) return first;
  CExpr* e = expr(kind);
  e->a = first;
  e->pure = first->pure;
  while (is_op(id(k_))) {
    int op = id(k_);
    k_++;
    CExpr* right = (this->*operand)();
    e->links.push_back(CLink{op, right, end_before(k_)});
    // "&&" and "||" give truths, not the operator on the two numbers.
    e->pure = e->pure && right->pure && op != TK_ANDAND && op != TK_OROR;
  }
  e->binary = binary_of(e);
  return e;
}

namespace {
bool is_product_op(int t) { return t == '*' || t == '/' || t == '%'; }
}  // namespace

CExpr* CCompiler::product() {
  return chain(CExpr::PRODUCT, is_product_op, &CCompiler::not_expr);
}

CExpr* CCompiler::shift() {
  CExpr* left = sum();
  int op = id(k_);
  if (op != TK_LSHIFT && op != TK_RSHIFT && op != TK_RSHIFTUNSIGNED) return left;
  CExpr* e = expr(CExpr::SHIFT);
  k_++;
  e->op = op;
  e->a = left;
  e->b = assignment();
  return e;
}

namespace {

// The bytes the "+" links at the front of sum e add to a text: a
// literal's own, CALL_PIECE_BYTES for a call (most give texts), 11 (the
// longest number's text) for any other operand.
const int64_t CALL_PIECE_BYTES = 32;
int64_t piece_bytes(const CExpr* e) {
  int64_t bytes = 0;
  for (const CLink& link : e->links) {
    if (link.op != '+') break;
    const CExpr* x = link.operand;
    bytes += x->kind == CExpr::STRING ? x->text.len
             : x->call                ? CALL_PIECE_BYTES
                                      : 11;
  }
  return bytes;
}

// The text_bytes of sum e's first operand (see CExpr::text_bytes).
int64_t text_bytes_of(const CExpr* e) {
  if (e->negate || e->a->kind != CExpr::STRING || e->links[0].op != '+')
    return 0;
  return e->a->text.len + piece_bytes(e);
}

// The tail_bytes of sum e (see CExpr::tail_bytes).
int64_t tail_bytes_of(const CExpr* e) {
  if (e->links.empty() || e->a->kind == CExpr::STRING) return 0;
  const CLink& first = e->links[0];
  if (first.op != '+' || first.operand->kind != CExpr::STRING) return 0;
  return piece_bytes(e);
}

// One member of a plain name ("row.id"): read without a call, it only
// reads, as a piece of a sum (see CLink::piece).
bool member_read(const CExpr* e) {
  return e->kind == CExpr::NAME && e->steps.size() == 1 &&
         e->steps[0].kind == CStep::MEMBER;
}

}  // namespace

CExpr* CCompiler::sum() {
  int start = k_;
  bool negate = id(k_) == '-';
  if (negate) k_++;
  CExpr* first = product();
  int32_t first_end = end_before(k_);
  int op = id(k_);
  bool more = op == '+' || op == '-' || op == TK_PLUSPLUS || op == TK_MINUSMINUS;
  if (!negate && !more) return first;
  CExpr* e = expr(CExpr::SUM);
  e->entry = end_before(start);
  e->negate = negate;
  e->pos = first_end;
  e->a = first;
  e->pure = first->pure;
  for (;;) {
    op = id(k_);
    if (op == '+' || op == '-') {
      k_++;
      CExpr* right = product();
      e->links.push_back(CLink{op, right, end_before(k_)});
      e->links.back().piece = op == '+' && (right->kind == CExpr::STRING ||
                                            right->kind == CExpr::INT ||
                                            right->pure || member_read(right));
      e->pure = e->pure && right->pure;
    } else if (op == TK_PLUSPLUS || op == TK_MINUSMINUS) {
      k_++;
      e->links.push_back(CLink{op, nullptr, end_before(k_)});
      e->pure = false;
    } else {
      first->text_bytes = text_bytes_of(e);
      e->tail_bytes = tail_bytes_of(e);
      e->binary = !negate && binary_of(e);
      e->counts = !negate && e->links.size() == 1 && !e->links[0].operand &&
                  first->kind == CExpr::NAME && first->steps.empty();
      return e;
    }
  }
}

CExpr* CCompiler::not_expr() {
  if (id(k_) != '!') return primary();
  CExpr* e = expr(CExpr::NOT);
  k_++;
  e->a = primary();
  e->pos = end_before(k_);
  return e;
}

CExpr* CCompiler::primary() {
  nesting guard(&depth_);
  switch (id(k_)) {
    case '(': {
      k_++;
      CExpr* inner = assignment();
      expect(')');
      return inner;
    }
    case TK_R_TRUE:
    case TK_R_FALSE: {
      CExpr* e = expr(id(k_) == TK_R_TRUE ? CExpr::TRUE_ : CExpr::FALSE_);
      k_++;
      return e;
    }
    case TK_R_NULL: {
      CExpr* e = expr(CExpr::NULL_);
      k_++;
      return e;
    }
    case TK_R_UNDEFINED: {
      CExpr* e = expr(CExpr::UNDEFINED);
      k_++;
      return e;
    }
    case TK_INT: {
      CExpr* e = expr(CExpr::INT);
      e->pure = true;
      e->int_value = code_.tokens[k_].int_value;
      k_++;
      return e;
    }
    case TK_FLOAT: {
      CExpr* e = expr(CExpr::REAL);
      e->real_value = code_.tokens[k_].real_value;
      k_++;
      return e;
    }
    case TK_STRING: {
      CExpr* e = expr(CExpr::STRING);
      e->text = text(k_);
      k_++;
      return e;
    }
    case '{': {
      CExpr* e = expr(CExpr::OBJECT_);
      k_++;
      while (id(k_) != '}') {
        if (id(k_) != TK_STRING && id(k_) != TK_ID) throw not_compiled();
        e->keys.push_back(text(k_));
        k_++;
        expect(':');
        e->items.push_back(assignment());
        if (id(k_) != '}') expect(',');
      }
      k_++;
      return e;
    }
    case '[': {
      CExpr* e = expr(CExpr::ARRAY_);
      k_++;
      while (id(k_) != ']') {
        CText name;
        format(&name, "%d", static_cast<int>(e->items.size()));
        e->keys.push_back(name);
        e->items.push_back(assignment());
        if (id(k_) != ']') expect(',');
      }
      k_++;
      return e;
    }
    case TK_ID: {
      CExpr* e = expr(CExpr::NAME);
      e->text = text(k_);
      e->name_bit = name_bit(e->text.c_str());
      e->site = ++name_sites;
      k_++;
      for (;;) {
        int t = id(k_);
        if (t == '(') {
          CStep step;
          step.kind = CStep::CALL;
          step.pos = end_before(k_);
          k_++;
          while (id(k_) != ')') {
            step.arg_first.push_back(k_);
            step.args.push_back(assignment());
            if (id(k_) == ')') break;
            expect(',');
            if (id(k_) == ')') step.trailing_comma = true;
          }
          step.close_index = k_;
          step.close_pos = code_.tokens[k_].end;
          k_++;
          // Only read, the walker takes a block after a call.
          if (id(k_) == '{') throw not_compiled();
          e->steps.push_back(std::move(step));
        } else if (t == '.') {
          CStep step;
          step.kind = CStep::MEMBER;
          k_++;
          step.pos = end_before(k_);
          if (id(k_) != TK_ID) throw not_compiled();
          step.name = text(k_);
          step.is_length = same_text(step.name, "length", 6);
          k_++;
          e->steps.push_back(std::move(step));
        } else if (t == '[') {
          CStep step;
          step.kind = CStep::INDEX;
          k_++;
          step.index = assignment();
          expect(']');
          step.pos = end_before(k_);
          e->steps.push_back(std::move(step));
        } else {
          // A lone ".length" may be read as a number (see length_int).
          e->pure = e->steps.empty() ||
                    (e->steps.size() == 1 && e->steps[0].is_length);
          e->call = e->steps.size() == 1 && e->steps[0].kind == CStep::CALL;
          return e;
        }
      }
    }
    default:
      throw not_compiled();
  }
}

// Whether reading the tokens first..end-1 does anything beside reading:
// template text after the first token, or a function literal anywhere.
bool reads_cleanly(const CScriptCode& code, int first, int end) {
  for (int i = first; i < end; i++) {
    const script_token& t = code.tokens[i];
    if (i > first && t.chunk_count > 0) return false;
    if (t.id == TK_R_FUNCTION || t.id == TK_R_NEW) return false;
  }
  return true;
}

CCompiled* compile_at(const CScriptCode& code, int i) {
  std::unique_ptr<CCompiled> out(new CCompiled());
  CCompiler compiler(code, out.get());
  try {
    out->root = compiler.statement_at(i);
  } catch (not_compiled&) {
    return nullptr;
  }
  if (!out->root) return nullptr;
  if (!reads_cleanly(code, i, out->root->end)) return nullptr;
  return out.release();
}

}  // namespace

const CCompiled* compiled_statement(const CScriptCode& code, int i) {
  std::atomic<CCompiled*>& at = code.compiled[i];
  CCompiled* c = at.load(std::memory_order_acquire);
  if (!c) {
    CCompiled* made = compile_at(code, i);
    CCompiled* mark = made ? made : &none_compiled;
    CCompiled* expected = nullptr;
    if (at.compare_exchange_strong(expected, mark, std::memory_order_acq_rel)) {
      c = mark;
    } else {
      delete made;  // another thread was first; its tree is the same
      c = expected;
    }
  }
  return c == &none_compiled ? nullptr : c;
}

CScriptCode::~CScriptCode() {
  for (std::atomic<CCompiled*>& at : compiled) {
    CCompiled* c = at.load(std::memory_order_relaxed);
    if (c != &none_compiled) delete c;
  }
}
