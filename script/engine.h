// CScriptEngine: one interpreter instance bound to a client socket, with
// its global object, scopes, call stack, buffered template text and
// response header. Parsing and running are in engine_expr.cc,
// engine_stmt.cc and engine_call.cc.
#ifndef SCRIPT_ENGINE_H
#define SCRIPT_ENGINE_H

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/compiled.h"
#include "script/exception.h"
#include "script/slot_ptr.h"
#include "script/tokenizer.h"
#include "script/value.h"
#include "text/text.h"

// Where a page run stores its session: the JSON text of _SESSION under the
// id in JSSESSID.
typedef void (*session_store_fn)(const CText& id, const CText& json);
// Gives back what a page run holds until its session is saved.
class CScriptEngine;
typedef void (*session_end_fn)(CScriptEngine* engine);

// Most passes a loop makes after its first.
const int LOOP_PASS_LIMIT = 8192;

// Natives read once from their signatures and installed into each engine
// as register_native would put them, without reading them again.
class CNativeSet {
 public:
  // A signature such as "function String.x(a)"; gets_engine makes the
  // installing engine the handler's user pointer (else none).
  // waits marks a native that may block, reads one that only reads its
  // arguments (see CValueExtra).
  void add(const CText& signature, native_callback fn, bool gets_engine,
           bool waits = false, bool reads = false);

 private:
  friend class CScriptEngine;
  struct entry {
    std::vector<CText> holders;  // the objects on the way, from the root
    // The first entry with the same holders: an install finds them once.
    size_t same_holders;
    CText name;
    std::vector<CText> parameters;  // each name once, as put_child keeps them
    native_callback fn;
    bool gets_engine;
    bool waits;
    bool reads;
  };
  typedef std::vector<entry> entries;
  entries entries_;
};

class CScriptEngine {
 public:
  explicit CScriptEngine(plat_socket client_socket);
  // An engine whose root starts with the natives of sets, in their order,
  // as install_natives of each would put them. The root and its natives
  // are made once per thread and lent to one engine of it at a time: the
  // page's own children of the root go at its end, and natives that it
  // changed, or still holds, go with its values, the next engine getting
  // them made anew.
  CScriptEngine(plat_socket client_socket,
                const std::vector<const CNativeSet*>& sets);
  ~CScriptEngine();
  CScriptEngine(const CScriptEngine&) = delete;
  CScriptEngine& operator=(const CScriptEngine&) = delete;

  // Runs the code to its end: a page (template text around "<?" "?>") when
  // in_code is 0, code when 1. Errors leave as CScriptException*.
  void run_script(const CText& code, int in_code);
  // The same for a text read already (read_script_code with the same
  // in_code); the code may be shared with other engines on other threads.
  void run_script(std::shared_ptr<CScriptCode> code, int in_code);
  // Evaluates expressions separated by ";"; a temporary slot holding the
  // value of the last one.
  CScriptSlot evaluate_slot(const CText& code);
  CText evaluate_text(const CText& code);  // as_text of evaluate_slot
  // Sends the response header once, and the buffered template text; with
  // all that waits in the send buffer (see send_out).
  void flush_output();
  // The same into the send buffer, where it waits.
  void collect_output();
  // Sends the response header (built first when empty) unless already sent,
  // with all that waits in the send buffer.
  void send_header_once();
  // Bytes for the client: they count as sent, and wait in a buffer until it
  // fills or push_sent, so that many small prints make few system calls.
  void send_out(const char* p, int n);
  // Sends what waits in that buffer. Everything sent to the client by
  // another way goes after it; a native that may wait goes after it too.
  void push_sent();
  // Registers a native from a signature such as "function String.x(a)".
  // reads: see CValueExtra::native_reads.
  void register_native(const CText& signature, native_callback fn,
                       void* user, bool reads = false);
  // Every native of the set, in its order, as register_native puts them.
  void install_natives(const CNativeSet& set);

  // Whether statements run from their compiled form where they have one
  // (else every statement goes through the token walker).
  bool compiled_form = true;

  // Template text met by a tokenizer: buffered behind what waits already.
  void template_text(const CScriptCode& code, uint64_t reading,
                     const template_chunk& chunk);

  CText output;  // template text read but not yet sent
  int pending_text_pos = -1;
  CScriptValue* root;
  plat_socket client_socket;
  int header_sent = 0;
  CText* response_header;
  // Set by whoever runs the page; without it the run saves no session.
  session_store_fn session_store = nullptr;
  // Set by a native that makes the run hold its session (session_start);
  // called once: after the session save at the end of the page, or as the
  // engine ends when the run ended any other way (an error, code mode).
  session_end_fn session_end = nullptr;
  CScriptTokenizer* current_tokenizer = nullptr;
  std::vector<CScriptValue*> scopes;
  CScriptValue* string_class;
  CScriptValue* object_class;
  CScriptValue* array_class;

  // What is known of the scopes searched now and of the top one.
  struct frame_info {
    // Names the scopes: changed by every push, given back by its pop; 0 is
    // root alone. Ids are never used twice.
    uint64_t stack = 0;
    // A script function's call scope: the same for every scope made with
    // the same names (this, parameters, "return") in the same order; 0 for
    // other scopes. Nothing but appends changes such a scope while it is
    // on the stack, so a name among those slots keeps its place.
    uint64_t shape = 0;
    // That scope's "return" slot, the last it was made with, and its first
    // child named "return" (where return stores) when that is the same.
    CScriptSlot* result = nullptr;
    CScriptSlot* first_return = nullptr;
    CScriptValue* scope = nullptr;  // with a shape: that scope
  };
  // One active call: its name and the position of its ")" in the text
  // that holds the call; the text of a call-stack line is made when needed.
  struct call_record {
    // The name called by: text of the tree of code, else own_name.
    const char* tree_name;
    std::string own_name;
    const char* name() const { return tree_name ? tree_name : own_name.c_str(); }
    std::shared_ptr<CScriptCode> code;
    int pos;
    int data_end;
    // Whether the callee may run code (see begin_call; set for natives):
    // only then has the call a frame of its own, and outer is the caller's,
    // given back when the call ends.
    bool runs_code;
    frame_info outer;
  };
  // The active calls are the first call_depth; records past them are kept
  // for the next calls to fill.
  std::vector<call_record> call_stack;
  size_t call_depth = 0;

  // Statement reports: nothing, or the token of a break or continue that
  // took effect.
  enum { REPORT_NONE = 0 };

  // Statements (engine_stmt.cc).
  int run_block(bool& execute);
  int run_statement(bool& execute);
  CScriptSlot* lookup_variable(const CText& name);
  // The same with the name's name_bit.
  CScriptSlot* lookup_variable(const CText& name, uint32_t bit);
  CScriptSlot* lookup_inherited(CScriptValue* value, const CText& name);

  // Expressions (engine_expr.cc), lowest precedence first.
  slot_ptr parse_assignment(bool& execute);
  slot_ptr parse_conditional(bool& execute);
  slot_ptr parse_logical(bool& execute);
  slot_ptr parse_comparison(bool& execute);
  slot_ptr parse_shift(bool& execute);
  slot_ptr parse_sum(bool& execute);
  slot_ptr parse_product(bool& execute);
  slot_ptr parse_not(bool& execute);
  slot_ptr parse_primary(bool& execute);

  // Functions (engine_call.cc).
  void read_parameters(CScriptValue* function);
  slot_ptr read_function_literal();
  // The call's result; nothing (an empty holder) when only read.
  slot_ptr invoke_function(bool& execute, CScriptSlot* function,
                           CScriptValue* this_object);

 private:
  friend class CTokenizerScope;
  struct native_tree;  // the natives a thread lends (engine_call.cc)
  native_tree* lent_ = nullptr;
  // The constructors' common part; classes: the root gets String, Array
  // and Object of its own.
  void start(bool classes);
  // The thread's natives made from sets, or null when they are lent now.
  static native_tree* borrow_natives(
      const std::vector<const CNativeSet*>& sets);
  static native_tree*& thread_natives();
  // Frees the thread's natives unless lent; the platform's threads run it
  // as their last work.
  static void drop_thread_natives();
  static int engines_alive();  // on this thread
  // install_natives into root; the natives that get the engine get user,
  // and are listed in engine_users when that is given.
  static void install_set(CScriptValue* root, const CNativeSet& set,
                          void* user,
                          std::vector<CScriptValue*>* engine_users);
  // The lent root and its classes, held as the engine's own.
  void bind_lent();
  // Keeps the lent root for the next engine, the page's own children
  // dropped, when the page left the natives as they were made; else gives
  // them all to this page's values. After the classes' release.
  void give_back_lent();

  CScriptTokenizer& tk() { return *current_tokenizer; }
  // Tokenizers in use are owned here, newest last, so that an error can
  // leave a loop's pass tokenizer current for its message and the entry
  // point still frees it. install makes the tokenizer current.
  size_t install(CScriptTokenizer* t);
  void adopt(CScriptTokenizer* t) { installed_.push_back(t); }
  void uninstall_to(size_t count, CScriptTokenizer* current);
  // Guards the thread's stack against scripts nested without end.
  void check_depth();
  [[noreturn]] void loop_limit(const char* message);
  // A scope being filled for a call: the next of the slots kept from an
  // earlier call, and their shape while all of them match. A native's
  // scope has no shape: for it first_is_result set says that its "return"
  // slot was the first of the name, which holds while all slots match.
  struct scope_fill {
    CScriptSlot* kept = nullptr;
    uint64_t shape = 0;
    bool first_is_result = false;
  };
  // A call's scope pushed with its "return" slot and its call record (pos:
  // its ")"), and taken off again with the result. The scope of a script
  // function (not a native) gets its shape. name is the name called by, or
  // null for the name of slot; a name is kept as long as its code. native:
  // whether function is a native, given so that each kind of call is
  // inlined apart. Inlined by force: every call runs them, and the
  // compiler stops inlining them by itself in the compiled form's calls.
  [[gnu::always_inline]] inline CScriptSlot* begin_call(
      CScriptValue* scope, scope_fill* fill, const CText* name,
      const CScriptSlot* slot, int pos, const CScriptValue* function,
      bool has_this, bool native);
  [[gnu::always_inline]] inline slot_ptr end_call(CScriptValue* scope,
                                                  CScriptSlot* result_slot,
                                                  CScriptValue* function,
                                                  bool has_this, bool native);
  // The call of a native that only reads its arguments (see
  // reads_arguments), called by a name of the tree, its scope filled up
  // to the "return" slot: it runs no code, so nothing looks at the scopes
  // or the calls meanwhile, and its scope and call record are pushed only
  // where it fails, for the error to report them as begin_call's would be.
  // Where nobody reads the result (see CStep), the call gives none. Out of
  // the compiled form's file, whose inlining it would upset.
  slot_ptr call_reader(CScriptValue* scope, scope_fill* fill,
                       const CText* name, const CStep& step,
                       CScriptValue* function, bool has_this);
  // call_reader's end where nobody reads the result.
  void retire_unused(CScriptValue* scope, CScriptSlot* result_slot,
                     CScriptValue* function, bool has_this,
                     bool first_is_result);
  // Pushes the scope and the call's record; the record's runs_code is the
  // caller's to set.
  call_record& push_call(CScriptValue* scope, const CText* name,
                         const CScriptSlot* slot, int pos);
  // The scope of a call of function: one kept from an earlier call of it
  // (its slots named as that call named them, with no values) or a new one.
  CScriptValue* take_scope(const CScriptValue* function, bool has_this,
                           scope_fill* fill);
  // The next child of a scope being filled: the kept slot when it has that
  // name, else a new child after the kept slots are dropped. A null value
  // is a new undefined one.
  CScriptSlot* bind_next(CScriptValue* scope, scope_fill* fill,
                         const CText& name, CScriptValue* value);
  // bind_next knowing whether the kept slot has that name.
  CScriptSlot* bind_known(CScriptValue* scope, scope_fill* fill,
                          const CText& name, bool kept, CScriptValue* value);
  // bind_next of a new INTEGER number.
  CScriptSlot* bind_number(CScriptValue* scope, scope_fill* fill,
                           const CText& name, int number);
  // bind_next's part for a slot not kept: the kept ones left go.
  CScriptSlot* bind_anew(CScriptValue* scope, scope_fill* fill,
                         const CText& name, CScriptValue* value);
  CScriptValue* new_scope();
  // The shape of a script call's scope made anew (see frame_info).
  uint64_t shape_of(const CScriptValue* function, bool has_this,
                    const CScriptValue* scope, CScriptSlot* result_slot,
                    bool* first_is_result);
  // A finished call's scope: kept for the next call of the same function
  // with its values released, or deleted.
  void retire_scope(CScriptValue* scope, CScriptSlot* result_slot,
                    const CScriptValue* function, bool has_this,
                    uint64_t shape, bool first_is_result);
  struct spare_scope {
    const CScriptValue* function;  // compared only, never followed
    CScriptValue* scope;
    uint64_t shape;
    bool has_this;
    bool first_is_result;
  };
  std::vector<spare_scope> spare_scopes_;
  // The names each shape stands for, of the functions called lately.
  struct shape_entry {
    const CScriptValue* function;  // compared only, never followed
    bool has_this;
    uint64_t shape;
    bool first_is_result;
    std::vector<CText> names;
  };
  std::vector<shape_entry> shapes_;
  size_t next_shape_entry_ = 0;
  uint64_t shape_serial_ = 0;
  static const size_t SHAPE_ENTRIES = 16;
  // The value of a script call's "return" slot until a return stores:
  // nothing but a return sees that slot, so one value serves every call,
  // and the call's result is a new undefined value when it is still there.
  CScriptValue* unset_result_;
  // Enough for the natives and functions one loop calls.
  static const size_t SPARE_SCOPES = 48;
  // Whether the native may wait, so what waits to be sent goes first (see
  // CValueExtra::native_waits).
  static inline bool native_waits(const CScriptValue* function);
  // Whether function is a native that only reads its arguments (see
  // CValueExtra::native_reads).
  static inline bool reads_arguments(const CScriptValue* function);
  // The member name of value: its own, an inherited one, the made length
  // of an array or text (is_length: name is "length"), else a new one.
  CScriptSlot* member_of(CScriptValue* value, const CText& name,
                         bool is_length);
  // member_of for a value known to have no own member of that name.
  CScriptSlot* member_not_own(CScriptValue* value, const CText& name,
                              bool is_length);
  // The value of a "return": into the call's "return" slot, or reported
  // outside a function.
  void return_value(const slot_ptr& value);
  // The left side of an assignment that no scope holds: a name found
  // nowhere becomes a global; anything else is reported.
  void bind_assigned(slot_ptr* left);
  slot_ptr parse_member_steps(bool& execute, slot_ptr first);
  slot_ptr parse_new(bool& execute);
  slot_ptr parse_object_literal(bool& execute);
  slot_ptr parse_array_literal(bool& execute);
  int run_statement_once(bool& execute);
  // Reads (executes nothing of) what starts at the current token through
  // read(); the second time the end is known and the reading skipped.
  template <typename F>
  void read_once(F read);
  int run_var(bool& execute);
  int run_if(bool& execute);
  int run_while(bool& execute);
  int run_for(bool& execute);
  int run_return(bool& execute);
  int run_function_statement(bool& execute);
  void skip_block();
  // Wraps an error leaving an entry point with its position and calls.
  struct entry_state {
    CScriptTokenizer* tokenizer;
    std::vector<CScriptValue*> scopes;
    size_t calls;
    size_t installed;
    frame_info frame;
  };
  entry_state enter();
  void leave(const entry_state& state);
  [[noreturn]] void rethrow_with_context(CScriptException* e,
                                         const entry_state& state);
  void skip_arguments();
  void read_arguments();
  // Template text set aside while a loop repeats.
  struct held_text {
    CText text;
    int pos = -1;
    uint64_t reading = 0;
  };
  void hold_text_behind(uint64_t reading, int body_end, held_text* held);
  void restore_held_text(held_text* held);
  bool repeat_loop(bool& execute, CScriptTokenizer* condition,
                   CScriptTokenizer* body, CScriptTokenizer* iterator);
  void finish_loop(bool& execute, bool first, size_t mark,
                   CScriptTokenizer* condition, CScriptTokenizer* body,
                   CScriptTokenizer* iterator, const char* limit_message);
  void save_session();
  void end_session();

  // The compiled form (engine_compiled.cc).
  int run_compiled(const CCompiled* c, bool& execute);
  int exec(const CStmt* s, bool& execute, int32_t entry);
  inline int exec_block(const CStmt* s, bool& execute);
  int exec_loop(const CStmt* s, bool& execute);
  void exec_var(const CStmt* s);
  bool repeat_compiled(const CStmt* s, bool& execute);
  slot_ptr eval(const CExpr* e);
  // Inlined wherever a loop or branch tests: most tests end at once.
  [[gnu::always_inline]] inline bool test(const CExpr* e);
  bool test_other(const CExpr* e);
  bool eval_int(const CExpr* e, int32_t* out);
  [[gnu::always_inline]] inline bool int_operand(const CExpr* e, int32_t* out);
  CScriptSlot* declared_slot(const CStmt::declaration& d);
  bool length_int(CScriptValue* v, int32_t* out);
  inline bool name_int(const CExpr* e, int32_t* out);
  // Inlined by force, as the compiler stops inlining them by itself in a
  // file of this size, which costs every operator and operand a call (and
  // every statement, for discard).
  [[gnu::always_inline]] inline bool leaf_int(const CExpr* e, int32_t* out);
  [[gnu::always_inline]] inline bool pure_int(const CExpr* e, int32_t* out);
  slot_ptr eval_name(const CExpr* e);
  inline CScriptSlot* find_name(const CExpr* e);
  CScriptSlot* find_name_slow(const CExpr* e);
  void apply_borrowed(slot_ptr& left, const CLink& link, CScriptSlot* grow);
  slot_ptr eval_chain(const CExpr* e);
  slot_ptr text_start(const CExpr* e);
  CScriptValue* text_after(slot_ptr& left, const CExpr* e);
  CScriptSlot* own_member(const CExpr* piece, const CScriptValue* l);
  [[gnu::always_inline]] inline slot_ptr operand(const CExpr* e);
  slot_ptr eval_assign(const CExpr* e);
  [[gnu::always_inline]] inline bool count_alone(const CExpr* e);
  [[gnu::always_inline]] inline void discard(const CExpr* e);
  inline bool new_number(const CExpr* e, int32_t* out);
  CScriptSlot* assign_number(const CExpr* e);
  inline bool apply_number(slot_ptr& left, const CLink& link,
                           CScriptSlot* grow);
  size_t append_pieces(CScriptValue* l, const CExpr* e, size_t k);
  CScriptSlot* grow_assign(const CExpr* e);
  CScriptSlot* assign_at_once(const CExpr* e);
  CScriptSlot* assign_apart(const CExpr* e, CScriptValue* object,
                             CScriptSlot* target, int32_t at);
  [[gnu::always_inline]] inline bool index_int(const CExpr* e, int32_t* out);
  // name: the name called by, in the tree, or null (see begin_call).
  slot_ptr call_step(const CStep& step, CScriptSlot* slot,
                     CScriptValue* this_object, const CText* name);
  // The reader of a function body run at the present call depth: kept
  // from the last call at that depth and rewound when it reads the same
  // code, so that a call makes no reader of its own.
  CScriptTokenizer* body_reader(const std::shared_ptr<CScriptCode>& code);
  std::vector<std::unique_ptr<CScriptTokenizer>> body_readers_;
  // The depth guard, reporting at pos as the walker would there.
  void check_depth_at(int32_t pos) {
    char here;
    if (&here < stack_floor_) {
      compiled_pos_ = pos;
      check_depth();
    }
  }
  [[noreturn]] void syntax_error_at(int index, int expected);
  // Where the walker would stand (its prev_token_end) when the compiled
  // code now running fails.
  int32_t compiled_pos_ = 0;
  // The token after the statement whose break or continue is reported.
  int32_t report_end_ = 0;
  // What a name site found last, and when: the same search gives the same
  // slot while no child list changed and the scopes are the same. A name
  // found in root, or nowhere, stays so through calls whose scopes were
  // pushed without a name of its bit (see shadow_pushes_).
  // A name among the slots a script call made keeps its place in every
  // scope of that shape.
  // Only site starts set: no site is 0, and the rest is read only after
  // the site matched, which a search or a declaration set it for. An engine
  // per page starts them all, so they cost a store each.
  struct name_cache_entry {
    uint64_t site = 0;
    uint64_t epoch;
    uint64_t stack;
    uint64_t shape;  // with place: the top scope's shape
    uint64_t pushes;
    int32_t place;   // the name's place in the top scope, or -1
    bool global;
    CScriptSlot* slot;
  };
  frame_info frame_;
  uint64_t stack_serial_ = 0;
  // For each bit of name_bloom, the scopes pushed with a name of that bit.
  uint64_t shadow_pushes_[32] = {};
  static const int NAME_CACHE_SIZE = 128;
  name_cache_entry name_cache_[NAME_CACHE_SIZE];
  void run_code(std::shared_ptr<CScriptCode> code, const CText* text,
                int in_code);

  // The variable of the "s = s + ..." being evaluated whose text may grow
  // in place; set for the right side only, and reset however it ends.
  CScriptSlot* grow_target_ = nullptr;
  struct grow_scope {
    grow_scope(CScriptSlot** target, CScriptSlot* slot)
        : target_(target), outer_(*target) {
      *target = slot;
    }
    ~grow_scope() { *target_ = outer_; }
    CScriptSlot** target_;
    CScriptSlot* outer_;
  };
  std::vector<CScriptTokenizer*> installed_;
  CText sent_;  // see send_out
  void queue_header();  // send_header_once into the send buffer
  // Counts what reading can do beside reading: template text, warnings.
  unsigned side_effects_ = 0;
  // Below this address the thread's stack is kept for natives and the
  // system; an engine runs on the thread that made it.
  const char* stack_floor_;
  // The reading (see CScriptTokenizer) that put the text into output.
  uint64_t pending_reading_ = 0;
  CScriptValue* live_mark_;
};

// printf into at most 1027 bytes, sent with one send; failures ignored.
void sock_printf(plat_socket s, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

#endif
