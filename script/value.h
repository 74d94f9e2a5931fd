// Script values and slots: reference-counted values with ordered lists of
// named child slots, the readers and setters natives use, array helpers,
// the value operators and the four ways of writing values as text.
#ifndef SCRIPT_VALUE_H
#define SCRIPT_VALUE_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "platform/platform.h"
#include "script/tokens.h"
#include "script/value_extra.h"
#include "text/block_pool.h"
#include "text/text.h"

// Kind bits of CScriptValue::flags. A value with none of 0x7f is undefined.
enum : int32_t {
  FUNCTION = 0x01,
  OBJECT = 0x02,
  ARRAY = 0x04,
  DOUBLE = 0x08,
  INTEGER = 0x10,
  STRING = 0x20,
  NULL_KIND = 0x40,
  NATIVE = 0x80,
  KIND_MASK = 0x7f,
  NUMERIC_KINDS = DOUBLE | INTEGER | NULL_KIND,
};

class CScriptSlot;
class CChildNames;
class CStopMeter;

// The bit of a child name in name_bloom, from its first two bytes as a C
// string (the lookups compare names up to their first NUL).
inline uint32_t name_bit(const char* name) {
  unsigned a = static_cast<unsigned char>(name[0]);
  unsigned b = a ? static_cast<unsigned char>(name[1]) : 0;
  return 1u << ((a * 7u + b) & 31);
}

class CScriptValue {
 public:
  // Values and slots are made and freed by the million: from the pools.
  static void* operator new(size_t n) { return block_take(block_size_for(n)); }
  static void operator delete(void* p, size_t n) {
    block_give(p, block_size_for(n));
  }

  // The fields are ordered so that none needs padding: every value costs
  // its size, and pages hold values by the thousand.
  // The child list: linked by next, ending in null, and by prev, which for
  // the first child is the last one (so that a value needs no pointer of
  // its own to the end, and a slot in a list always has a prev).
  CScriptSlot* first_child = nullptr;
  int32_t refs = 0;  // slots that hold this value
  // The largest index among the children named by digits, -1 for none;
  // kept as children come, recounted after the largest one leaves.
  mutable int32_t largest_index = -1;
  CText text_value;
  int32_t int_value = 0;
  int32_t flags = 0;
  double real_value = 0.0;
  // One bit per child name (see name_bit), set as children come and
  // cleared only when the list empties: a name whose bit is not set is
  // not among the children, which ends most failed searches at once.
  uint32_t name_bloom = 0;
  // The children while there is no index (the index comes at a dozen).
  uint8_t child_count = 0;
  mutable uint8_t largest_known = 1;  // 0 once largest_index needs a recount
  // Set on values that have been scopes: only changes to their children
  // can change what a name search finds (see child_list_epoch).
  uint8_t scope_mark = 0;
  // The parts few values have, read and set as fields (value_extra.h).
  union {
    extra_link extra = {nullptr};
    extra_native_fn native_fn;
    extra_native_user native_user;
    extra_code code;
    // Lookups by name go through an index once a value has many children.
    extra_child_index child_index;
  };
  // Every value is linked into its thread's list of live values, so that an
  // engine can free at its end the values that cycles keep alive.
  CScriptValue* live_prev = nullptr;
  CScriptValue* live_next = nullptr;

  CScriptValue();  // undefined
  // INTEGER: strtol base 0 of text; DOUBLE: strtod; otherwise the text.
  CScriptValue(const CText& text, int32_t kind_flags);
  explicit CScriptValue(double d);
  explicit CScriptValue(int i);
  explicit CScriptValue(bool b);
  ~CScriptValue();  // deletes the child slots
  CScriptValue(const CScriptValue&) = delete;
  CScriptValue& operator=(const CScriptValue&) = delete;

 private:
  CScriptSlot* find_listed_child(const char* name) const;
  // child_or_new of a C string through the index, or for a name missing.
  CScriptSlot* listed_or_new(const char* name);
  CScriptValue* found_result();  // result_value() by the search
  void release_last();  // release() of the last or a missing reference
  void unlink_child(CScriptSlot* slot);  // remove_child but the delete

 public:

  void clear_value();  // unlinks (does not delete) the children, kind undefined
  // Drops one reference; the last one deletes the value and its children.
  // Below one writes "reference count fell below zero\n" first.
  void release() {
    if (refs > 1) {
      refs--;
    } else {
      release_last();
    }
  }

  bool is_undefined() const { return (flags & KIND_MASK) == 0; }
  bool has_children() const { return first_child != nullptr; }
  inline CScriptSlot* last_child() const;

  // The first child of that name; without one a new undefined child is
  // appended under it. Natives read parameters and "this" with it.
  CScriptSlot* child_or_new(const CText& name, int32_t flags = 0);
  // The same for a C string, which becomes a text only when appended.
  // Inline: natives read their parameters with it, from call scopes of a
  // few children that a walk compares at once.
  inline CScriptSlot* child_or_new(const char* name);
  // The first child of that name, or null. Most failed searches end at the
  // name bits, here, without a call.
  CScriptSlot* find_child(const char* name) const {
    if (!(name_bloom & name_bit(name))) return nullptr;
    return find_listed_child(name);
  }
  // The value of child_or_new("return"); at once for the call scope of the
  // native running now (see native_result).
  inline CScriptValue* result_value();
  // Appends a slot (an undefined this becomes an OBJECT first). A null
  // value is a new undefined one. No duplicate check. An array refuses a
  // name that reads as INT32_MAX (see element_count), appending nothing.
  CScriptSlot* append_child(const CText& name, CScriptValue* value);
  // append_child of each of names with values[i] (null: a new undefined
  // value), in order. On a value without children the index, when the
  // slots need one, is made at its full size from the names' hashes.
  void append_children(const CChildNames& names, CScriptValue* const* values);
  // Rebinds the first child of that name, or appends one.
  CScriptSlot* put_child(const CText& name, CScriptValue* value);
  // Unlinks the slot from the child list and deletes it.
  void remove_child(CScriptSlot* slot);
  // Unlink the slots as remove_child does, but they are deleted only by
  // free_detached_slots: natives that remove members while an expression
  // may hold one of them (a[0] + a.remove(5)) leave it readable until the
  // page's statement is done. All or none: room is made first.
  void detach_children(CScriptSlot* const* slots, size_t n);
  void detach_child(CScriptSlot* slot) { detach_children(&slot, 1); }
  // Gives slots[i] the name names[i], each a child of this value, in
  // place: an expression holding one still reads it.
  void rename_children(CScriptSlot* const* slots, const CText* names,
                       size_t n);
  // Deletes the children after last (all of them when null), as
  // remove_child of each would leave the list and its lookups, at a cost
  // in proportion to them. bloom: the name bits of the children kept, which
  // the caller knows; a list emptied has none.
  void drop_children_after(CScriptSlot* last, uint32_t bloom);

  // Arrays: elements are the children named by their index ("%d").
  // The element's value, or a new unbound null the caller deletes.
  CScriptValue* element_at(int index);
  void set_element(int index, CScriptValue* value);
  // The element's slot, or null; child_or_new and append_child by the
  // index itself, without its name as a text.
  CScriptSlot* find_element(int index) const;
  CScriptSlot* element_or_new(int index);
  CScriptSlot* append_element(int index, CScriptValue* value);
  // 1 + the largest index among the children whose names are digits only.
  // An array takes no child whose name reads as INT32_MAX or more (the
  // count would not fit): the appends raise ARRAY_TOO_LONG_ERROR for one.
  int element_count() const;
  void make_array();

  int as_int() const;
  double as_real() const;
  const CText& as_text();  // numbers write their text into text_value

  void set_int(int v);
  void set_real(double v);
  void set_text(const CText& s);
  void set_text(CText&& s);  // takes the bytes over, leaving s empty

  // "==" of the operators, as a truth.
  bool equals_value(CScriptValue* other);
  // A deep copy with refs 0; a child named "prototype" is shared, not
  // copied, and so is a child already on the path from the top (a cycle).
  // The copying of children counts on meter (one of its own when null),
  // so a stop ends the copy of a large tree (SCRIPT_STOPPED_ERROR).
  CScriptValue* clone_value(CStopMeter* meter = nullptr);

  // The binary operator op (a token id) on this value and right: always a
  // new value with refs 0, or a CScriptException for unsupported kinds.
  CScriptValue* apply_operator(CScriptValue* right, int op);

  CText kind_names() const;  // "FUNCTION OBJECT ..." words, one blank each
  CText literal_text();      // the value as script source
  // Appends the JSON text; indent is that of the line the value ends on.
  // A value already on the path from the top (a cycle), or more than
  // VALUE_OUTPUT_DEPTH levels below it, is written "null". Both read the
  // stop time as they go (CStopMeter): a stop ends the writing of a large
  // tree with SCRIPT_STOPPED_ERROR.
  void write_json(CText* out, const CText& indent);
  // Sends the tree of names, values and kinds under slot's name to s, one
  // send per line. Cycles and values deeper than VALUE_OUTPUT_DEPTH are
  // left out.
  void dump_tree(plat_socket s, const CText& indent, CScriptSlot* slot);
};

// How deep write_json and dump_tree go below their top value. Their output
// grows with the square of the depth (each line carries its indentation),
// so deeper trees are cut here rather than written.
const int VALUE_OUTPUT_DEPTH = 2000;

class CScriptSlot {
 public:
  // Values and slots are made and freed by the million: from the pools.
  static void* operator new(size_t n) { return block_take(block_size_for(n)); }
  static void operator delete(void* p, size_t n) {
    block_give(p, block_size_for(n));
  }

  CText name;
  CScriptSlot* next = nullptr;
  // Null while in no child list (see CScriptValue::first_child).
  CScriptSlot* prev = nullptr;
  CScriptValue* value;

  bool owned() const { return prev != nullptr; }  // in a child list

  // Inline, as slots are made and dropped at every step of a script.
  CScriptSlot(CScriptValue* v, const CText& slot_name)  // one reference
      : name(slot_name), value(v) {
    value->refs++;
  }
  CScriptSlot(const CScriptSlot& other)  // its own reference
      : name(other.name), value(other.value) {
    value->refs++;
  }
  ~CScriptSlot() {  // releases the value
    if (value) value->release();
  }
  CScriptSlot& operator=(const CScriptSlot&) = delete;

  // Binds another value: adds its reference, then releases the old one.
  // In this order, so that binding the value the slot already holds is safe.
  void rebind(CScriptValue* v) {
    v->refs++;
    CScriptValue* old = value;
    value = v;
    old->release();
  }
};

inline CScriptSlot* CScriptValue::child_or_new(const char* name) {
  // Without an index a list holds fewer than a dozen children.
  if (!child_index) {
    const size_t n = strlen(name);
    for (CScriptSlot* s = first_child; s; s = s->next) {
      // Names compare up to their first NUL: the n bytes and a NUL.
      if (static_cast<size_t>(s->name.len) >= n &&
          memcmp(s->name.buf, name, n + 1) == 0)
        return s;
    }
  }
  return listed_or_new(name);
}

// Counts the changes of child lists of scopes on this thread (a child
// added or removed, a list emptied) and the scopes pushed: while it stays,
// a name search over the same scopes gives what it gave before.
extern thread_local uint64_t child_list_epoch;

// The "return" slot of the native running now on this thread, set by the
// engine around each native it calls, and the native's call scope when
// that slot is the scope's first of the name. It stays so while no child
// list of a scope changes (child_list_epoch): the scope is marked as one
// for the call, so a change to its slots moves the count too.
struct native_result_slot {
  const CScriptValue* scope;
  CScriptSlot* slot;
  uint64_t epoch;
};
extern thread_local native_result_slot native_result;

inline CScriptValue* CScriptValue::result_value() {
  // A copy: members read through a reference to it meet a fault of the
  // sanitizers' null checks on thread-local addresses.
  const native_result_slot r = native_result;
  if (r.scope == this && r.epoch == child_list_epoch) return r.slot->value;
  return found_result();
}

// The names of a child list made again and again (the natives lent to a
// root, a page's _SERVER), with what their index needs of them read once.
class CChildNames {
 public:
  CChildNames() = default;
  explicit CChildNames(std::vector<CText> names);
  size_t size() const { return names_.size(); }
  const CText& operator[](size_t i) const { return names_[i]; }

 private:
  friend class CScriptValue;
  std::vector<CText> names_;
  std::vector<uint32_t> hashes_;
  int32_t largest_index_ = -1;  // among the names of digits only
};

// A mark in this thread's list of live values. free_values_since(mark)
// deletes every value made on this thread after the mark, whatever its
// count (no message), then the mark. Marks nest. Every value after the
// mark that is still alive must have been made with new, and no older value
// may still hold one.
CScriptValue* live_values_mark();
void free_values_since(CScriptValue* mark);
// Moves v to the end of this thread's list of live values, as if it had
// just been made: newer than every mark, so it goes with them.
void renew_live(CScriptValue* v);

// The operator op on two INTEGERs when its result is an INTEGER too (not
// for a zero divisor or INT32_MIN / -1): true with *out set. Inlined by
// force, so that the engine's loops see the common operators even where
// the compiler stops inlining by itself.
[[gnu::always_inline]] inline bool integer_result(int32_t x, int32_t y, int op,
                                                int32_t* out) {
  const uint32_t ux = static_cast<uint32_t>(x);
  const uint32_t uy = static_cast<uint32_t>(y);
  switch (op) {
    case '+': *out = static_cast<int32_t>(ux + uy); return true;
    case '-': *out = static_cast<int32_t>(ux - uy); return true;
    case '*': *out = static_cast<int32_t>(ux * uy); return true;
    case '/':
      if (y == 0 || (x == INT32_MIN && y == -1)) return false;
      *out = x / y;
      return true;
    case '%':
      if (y == 0) return false;
      *out = y == -1 ? 0 : x % y;
      return true;
    case '&': *out = x & y; return true;
    case '|': *out = x | y; return true;
    case '^': *out = x ^ y; return true;
    case TK_EQUAL:
    case TK_TYPEEQUAL: *out = x == y; return true;
    case TK_NEQUAL:
    case TK_NTYPEEQUAL: *out = x != y; return true;
    case '<': *out = x < y; return true;
    case TK_LEQUAL: *out = x <= y; return true;
    case '>': *out = x > y; return true;
    case TK_GEQUAL: *out = x >= y; return true;
    default: return false;
  }
}

// Writes v as "%d" would, in the at most 11 bytes before end; the first.
char* write_decimal(int32_t v, char* end);

// The double-quoted literal that reads back to the same bytes.
CText quote_text(const CText& text);

// Counts the removals of slots from the child lists of values that live on
// (remove_child, make_array, clear_value; not drop_children_after, whose
// caller knows what it keeps): while it stays on a thread, every slot in a
// list there is still the slot it was, and so is its name.
extern thread_local uint64_t child_removals;
// Deletes the slots detach_child unlinked on this thread; slots_detached
// tells whether there are any.
extern thread_local bool slots_detached;
void free_detached_slots();

inline CScriptSlot* CScriptValue::last_child() const {
  return first_child ? first_child->prev : nullptr;
}

// Deletes the slot when it is a temporary (in no child list).
[[gnu::always_inline]] inline void drop_slot(CScriptSlot* slot) {
  if (slot && !slot->owned()) delete slot;
}

#endif
