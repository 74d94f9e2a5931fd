// Values and slots: reference counts, child lists, arrays, readers, setters,
// copies and the live-value list. Operators and output have their own files.
#include "script/value.h"

#include <algorithm>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "script/run_checks.h"
#include "script/tokens.h"

// Names up to their first NUL, as strcmp compares them; inline, since names
// are short and a lookup compares one or two.
namespace {
inline bool same_c_name(const char* a, const char* b) {
  for (;; a++, b++) {
    if (*a != *b) return false;
    if (!*a) return true;
  }
}
}  // namespace

// The first slot of each name, names taken up to their first NUL as every
// lookup compares them. Names that are numbers as write_decimal writes them
// (no sign, no leading zero) go into elements by that number while they
// stay dense; the other names into a table: open addressing with linear
// probing, at most three quarters full, each entry with the hash of its
// name. An array filled in order finds its elements without hashing and
// with no probe that misses.
struct CChildIndex {
  struct entry {
    uint32_t hash;
    CScriptSlot* slot;  // null: free
  };
  CChildIndex() = default;
  // A table of that size (a power of two, 32 or more) from the start.
  explicit CChildIndex(size_t table_size) : table(table_size, entry{0, nullptr}) {}
  std::vector<entry> table = std::vector<entry>(32, entry{0, nullptr});
  size_t used = 0;
  std::vector<CScriptSlot*> elements;  // null: no slot of that number
  size_t element_count = 0;  // the slots in elements
  size_t table_numbers = 0;  // names of numbers in the table all the same

  // The number the name is written as, or -1 for other names.
  static int64_t number_of(const char* name) {
    if (name[0] == '0') return name[1] ? -1 : 0;
    int64_t v = 0;
    int i = 0;
    for (; name[i]; i++) {
      const uint32_t digit = static_cast<unsigned char>(name[i]) - uint32_t{'0'};
      if (digit > 9 || i == 10) return -1;
      v = v * 10 + digit;
    }
    return i > 0 && v <= INT32_MAX ? v : -1;
  }
  static uint32_t hash_of(const char* name) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
      h = (h ^ *p) * 16777619u;
    return h;
  }
  size_t mask() const { return table.size() - 1; }
  // The entry of the name, or the free one where it would go.
  entry& place(const char* name, uint32_t h) {
    for (size_t i = h & mask();; i = (i + 1) & mask()) {
      entry& e = table[i];
      if (!e.slot || (e.hash == h && same_c_name(e.slot->name.buf, name))) return e;
    }
  }
  CScriptSlot* table_find(const char* name) {
    return place(name, hash_of(name)).slot;
  }
  // The slot of number k when the answer needs no table: false otherwise.
  bool find_number(int64_t k, CScriptSlot** out) const {
    if (static_cast<uint64_t>(k) < elements.size() && elements[k]) {
      *out = elements[k];
      return true;
    }
    *out = nullptr;
    return table_numbers == 0;
  }
  static bool starts_with_digit(const char* name) {
    return static_cast<unsigned char>(name[0]) - uint32_t{'0'} <= 9;
  }
  CScriptSlot* find(const char* name) {
    int64_t k = -1;
    if (starts_with_digit(name)) {
      CScriptSlot* s;
      k = number_of(name);
      if (k >= 0 && find_number(k, &s)) return s;
    }
    // An array's "length" or "prototype" looked for among numbers only.
    if (k < 0 && used == table_numbers) return nullptr;
    return table_find(name);
  }
  // put: the slot takes the name's entry even when another holds it.
  void add(CScriptSlot* slot, bool put) {
    if (starts_with_digit(slot->name.buf) && add_number_name(slot, put)) return;
    table_add(slot, put, hash_of(slot->name.buf));
  }
  // add's entry in the table, the name's hash h given.
  void table_add(CScriptSlot* slot, bool put, uint32_t h) {
    entry& e = place(slot->name.buf, h);
    if (e.slot && !put) return;
    if (!e.slot) {
      used++;
      if (starts_with_digit(slot->name.buf) && number_of(slot->name.buf) >= 0)
        table_numbers++;
    }
    e.hash = h;
    e.slot = slot;
    if (used * 4 > table.size() * 3) grow();
  }
  // add of a name that starts with a digit, out of the common path.
  [[gnu::noinline]] bool add_number_name(CScriptSlot* slot, bool put) {
    const int64_t k = number_of(slot->name.buf);
    return k >= 0 && add_number(k, slot, put);
  }
  // add for a name of number k: false when its entry is to be in the
  // table (it is there already, or k is far past the elements there are).
  bool add_number(int64_t k, CScriptSlot* slot, bool put) {
    const size_t n = elements.size();
    if (static_cast<uint64_t>(k) < n && elements[k]) {
      if (put) elements[k] = slot;
      return true;
    }
    if (static_cast<uint64_t>(k) >= n &&
        static_cast<uint64_t>(k) > 2 * element_count + 16)
      return false;
    if (table_numbers && table_find(slot->name.buf)) return false;
    if (static_cast<uint64_t>(k) == n) {
      elements.push_back(slot);
    } else {
      if (static_cast<uint64_t>(k) > n) elements.resize(static_cast<size_t>(k) + 1, nullptr);
      elements[k] = slot;
    }
    element_count++;
    return true;
  }
  void grow() {
    std::vector<entry> old(table.size() * 2, entry{0, nullptr});
    old.swap(table);
    for (const entry& e : old) {
      if (!e.slot) continue;
      size_t i = e.hash & mask();
      while (table[i].slot) i = (i + 1) & mask();
      table[i] = e;
    }
  }
  // Removes the slot's entry when the slot is the one there; true then.
  bool remove(CScriptSlot* slot) {
    const int64_t k = number_of(slot->name.buf);
    if (k >= 0 && static_cast<uint64_t>(k) < elements.size() && elements[k]) {
      if (elements[k] != slot) return false;
      elements[k] = nullptr;
      element_count--;
      return true;
    }
    uint32_t h = hash_of(slot->name.buf);
    size_t i = h & mask();
    for (;; i = (i + 1) & mask()) {
      if (!table[i].slot) return false;
      if (table[i].slot == slot) break;
    }
    // Moves later entries of the run back, so no probe meets a hole.
    size_t hole = i;
    for (size_t j = (i + 1) & mask(); table[j].slot; j = (j + 1) & mask()) {
      size_t home = table[j].hash & mask();
      bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        table[hole] = table[j];
        hole = j;
      }
    }
    table[hole].slot = nullptr;
    used--;
    if (k >= 0) table_numbers--;
    return true;
  }
};

thread_local uint64_t child_list_epoch = 0;
thread_local uint64_t child_removals = 0;
thread_local native_result_slot native_result = {nullptr, nullptr, 0};

namespace {

// Values with fewer children are searched along their list.
const int32_t INDEX_FROM_CHILDREN = 12;

// Called whenever the child list is emptied.
inline void index_drop(CScriptValue* v) {
  if (v->name_bloom && v->scope_mark) child_list_epoch++;
  CValueExtra* x = v->extra.record;
  if (x && x->child_index) {
    delete x->child_index;
    x->child_index = nullptr;
  }
  v->child_count = 0;
  v->name_bloom = 0;
  v->largest_index = -1;
  v->largest_known = 1;
}

// The array index a child's name stands for: names of digits only (the
// empty name too), read as 32-bit numbers. False for other names.
bool index_of_name(const CText& n, int32_t* index) {
  uint32_t value = 0;
  for (int i = 0; i < n.len; i++) {
    const uint32_t digit = static_cast<unsigned char>(n.buf[i]) - uint32_t{'0'};
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  // Nine digits always fit; longer names may pass the 32-bit limit, where
  // the atoi's own rule applies.
  *index = n.len <= 9 ? static_cast<int32_t>(value) : plat_atoi(n.buf);
  return true;
}

// Raises ARRAY_TOO_LONG_ERROR for a name that reads as the index INT32_MAX,
// whose count would not fit; out of line, as only long names come here.
void refuse_past_longest_array(const CText& name) {
  int32_t index;
  if (index_of_name(name, &index) && index == INT32_MAX) throw_array_too_long();
}

// A new index of v's whole list, which has a child. Out of memory halfway
// frees what was made.
CChildIndex* index_of_list(const CScriptValue* v) {
  std::unique_ptr<CChildIndex> index(new CChildIndex);
  // From the last: the first slot of a name takes its entry.
  for (CScriptSlot* s = v->last_child();; s = s->prev) {
    index->add(s, true);
    if (s == v->first_child) break;
  }
  return index.release();
}

// Inline: every append runs it.
[[gnu::always_inline]] inline void index_add(CScriptValue* v, CScriptSlot* slot) {
  if (CChildIndex* index = v->child_index) {
    index->add(slot, false);
  } else if (++v->child_count >= INDEX_FROM_CHILDREN) {
    extra_made(v->extra.record)->child_index = index_of_list(v);
  }
}

// index_add of a slot named by the number k, not read back from the name.
void index_add_number(CScriptValue* v, CScriptSlot* slot, int32_t k) {
  CChildIndex* index = v->child_index;
  if (!index || k < 0 || !index->add_number(k, slot, false)) index_add(v, slot);
}

// Before the slot leaves the list: the next slot of its name takes its
// place in the index.
void index_remove(CScriptValue* v, CScriptSlot* slot) {
  CChildIndex* index = v->child_index;
  if (!index) {
    v->child_count--;
    return;
  }
  if (!index->remove(slot)) return;
  for (CScriptSlot* s = slot->next; s; s = s->next) {
    if (same_c_name(s->name.buf, slot->name.buf)) {
      index->add(s, false);
      return;
    }
  }
}

// Puts a new slot at the end of v's child list, not yet in the index.
inline void link_unindexed(CScriptValue* v, CScriptSlot* s) {
  if (CScriptSlot* first = v->first_child) {
    first->prev->next = s;
    s->prev = first->prev;
    first->prev = s;
  } else {
    v->first_child = s;
    s->prev = s;
  }
  v->name_bloom |= name_bit(s->name.buf);
  if (v->scope_mark) child_list_epoch++;
}

// A slot holding value under a copy of name. A short name, in a pool block
// of 8 or 16 bytes as every text's buffer of that capacity is, is copied
// block and all in one fixed move rather than through a call.
inline CScriptSlot* new_named_slot(CScriptValue* value, const CText& name) {
  const size_t block = block_size_for(static_cast<size_t>(name.cap));
  if (name.len == 0 || block == 0 || block > 16) return new CScriptSlot(value, name);
  CScriptSlot* s = new CScriptSlot(value, CText());
  s->name.buf = static_cast<char*>(block_take(block));
  if (block == 8) {
    memcpy(s->name.buf, name.buf, 8);
  } else {
    memcpy(s->name.buf, name.buf, 16);
  }
  s->name.cap = name.cap;
  s->name.len = name.len;
  return s;
}

inline void link_child(CScriptValue* v, CScriptSlot* s) {
  link_unindexed(v, s);
  index_add(v, s);
}

// Tail of this thread's list of live values; every constructor appends.
thread_local CScriptValue* live_tail = nullptr;

void link_live(CScriptValue* v) {
  v->live_prev = live_tail;
  if (live_tail) live_tail->live_next = v;
  live_tail = v;
}

void unlink_live(CScriptValue* v) {
  if (v->live_prev) v->live_prev->live_next = v->live_next;
  if (v->live_next) {
    v->live_next->live_prev = v->live_prev;
  } else if (live_tail == v) {
    live_tail = v->live_prev;
  }
  v->live_prev = v->live_next = nullptr;
}

// Drops one reference; true when it was the last one.
bool drop_reference(CScriptValue* v) {
  if (v->refs < 1) fputs("reference count fell below zero\n", stdout);
  return v->refs-- == 1;
}

// Deletes a detached chain of slots in list order, releasing each value.
// A value whose last reference goes is taken apart here too, its children
// before the slots that follow it: its chain is spliced in ahead of them,
// so a million nested objects need neither a million stack frames nor a
// list of pending chains. `self` is the value whose destructor runs; a slot
// below it that holds it must not delete it a second time.
void delete_slot_chain(CScriptSlot* slot, const CScriptValue* self) {
  while (slot) {
    CScriptSlot* next = slot->next;
    CScriptValue* v = slot->value;
    slot->value = nullptr;  // the slot's destructor must not release it
    delete slot;
    if (v && drop_reference(v) && v != self) {
      CScriptSlot* children = v->first_child;
      v->first_child = nullptr;
      index_drop(v);
      delete v;
      if (children) {
        children->prev->next = next;
        next = children;
      }
    }
    slot = next;
  }
}

// Out of line, so that a value without children is freed without the
// registers a chain walk needs.
[[gnu::noinline]] void delete_children(CScriptValue* v) {
  CScriptSlot* children = v->first_child;
  v->first_child = nullptr;
  index_drop(v);
  if (children) delete_slot_chain(children, v);
}

}  // namespace

// By hand, as numbers are written at every step of array natives and
// loops. Two digits a step, from a table of the hundred pairs.
char* write_decimal(int32_t v, char* end) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  uint32_t magnitude =
      v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  while (magnitude >= 100) {
    const uint32_t pair = magnitude % 100;
    magnitude /= 100;
    p -= 2;
    memcpy(p, pairs + 2 * pair, 2);
  }
  if (magnitude >= 10) {
    p -= 2;
    memcpy(p, pairs + 2 * magnitude, 2);
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (v < 0) *--p = '-';
  return p;
}

namespace {

// The bytes write_decimal writes for v.
int decimal_width(int32_t v) {
  uint32_t magnitude =
      v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  int n = v < 0 ? 2 : 1;
  for (uint64_t bound = 10; n < 11 && magnitude >= bound; bound *= 10) n++;
  return n;
}

// The child name of an array index, written at the end of the buffer.
struct index_name {
  char digits[12];
  const char* buf;
  explicit index_name(int index) {
    digits[sizeof digits - 1] = '\0';
    buf = write_decimal(index, digits + sizeof digits - 1);
  }
};

const CText& constant_text(bool is_null) {
  static const CText null_text("null");
  static const CText undefined_text("undefined");
  return is_null ? null_text : undefined_text;
}

// The shallow part of a copy: texts, numbers, kind bits and the code.
CScriptValue* copy_fields(const CScriptValue* v) {
  CScriptValue* c = new CScriptValue();
  c->text_value = v->text_value;
  c->int_value = v->int_value;
  c->real_value = v->real_value;
  c->flags = v->flags & KIND_MASK;
  if (v->code) c->code = v->code;
  return c;
}

}  // namespace

// ---- construction ----------------------------------------------------------

CScriptValue::CScriptValue() { link_live(this); }

CScriptValue::CScriptValue(const CText& text, int32_t kind_flags) {
  link_live(this);
  flags = kind_flags;
  if (flags & INTEGER) {
    int_value = plat_strtol(text.buf, nullptr, 0);
  } else if (flags & DOUBLE) {
    real_value = strtod(text.buf, nullptr);
  } else {
    text_value = text;
  }
}

CScriptValue::CScriptValue(double d) : flags(DOUBLE), real_value(d) {
  link_live(this);
}

CScriptValue::CScriptValue(int i) : int_value(i), flags(INTEGER) {
  link_live(this);
}

CScriptValue::CScriptValue(bool b) : int_value(b ? 1 : 0), flags(INTEGER) {
  link_live(this);
}

CScriptValue::~CScriptValue() {
  // Without name bits no child came since the list was last emptied.
  if (first_child || name_bloom) delete_children(this);
  unlink_live(this);
  delete extra.record;  // its child index went with the children
}

void CScriptValue::clear_value() {
  if (first_child) child_removals++;
  first_child = nullptr;
  index_drop(this);
  flags = 0;
  if (CValueExtra* x = extra.record) {
    x->native_fn = nullptr;
    x->native_user = nullptr;
  }
  text_value.clear();
  int_value = 0;
  real_value = 0.0;
}

void CScriptValue::release_last() {
  if (drop_reference(this)) delete this;
}

// ---- children --------------------------------------------------------------

CScriptSlot* CScriptValue::find_listed_child(const char* name) const {
  if (CChildIndex* index = child_index) return index->find(name);
  // The first byte rules out most names before the whole comparison.
  const char first = name[0];
  for (CScriptSlot* s = first_child; s; s = s->next) {
    if (s->name.buf[0] == first && same_c_name(s->name.buf, name)) return s;
  }
  return nullptr;
}

CScriptSlot* CScriptValue::child_or_new(const CText& name, int32_t) {
  CScriptSlot* s = find_child(name.buf);
  return s ? s : append_child(name, nullptr);
}

CScriptSlot* CScriptValue::listed_or_new(const char* name) {
  CScriptSlot* s = find_child(name);
  return s ? s : append_child(CText(name), nullptr);
}

CScriptValue* CScriptValue::found_result() {
  static const CText return_name("return");
  return child_or_new(return_name)->value;
}

CScriptSlot* CScriptValue::append_child(const CText& name, CScriptValue* value) {
  if (is_undefined()) flags = OBJECT;
  // Only a name of ten digits or more reads as INT32_MAX.
  if ((flags & ARRAY) && name.len >= 10) refuse_past_longest_array(name);
  if (!value) value = new CScriptValue();
  CScriptSlot* s = new_named_slot(value, name);
  link_child(this, s);
  int32_t index;
  if (largest_known && index_of_name(s->name, &index) && index > largest_index)
    largest_index = index;
  return s;
}

CScriptSlot* CScriptValue::put_child(const CText& name, CScriptValue* value) {
  if (!value) value = new CScriptValue();
  CScriptSlot* s = find_child(name.buf);
  if (!s) return append_child(name, value);
  s->rebind(value);
  return s;
}

namespace {

// The slots that detach_child unlinked, deleted at free_detached_slots.
thread_local std::vector<CScriptSlot*> detached_slots;

}  // namespace

thread_local bool slots_detached = false;

void CScriptValue::detach_children(CScriptSlot* const* slots, size_t n) {
  // Room first, doubling: a slot unlinked and not kept would be lost.
  const size_t need = detached_slots.size() + n;
  if (need > detached_slots.capacity())
    detached_slots.reserve(std::max(need, 2 * detached_slots.capacity()));
  // Each slot leaving an index has the rest of the list searched for the
  // next of its name: many at once leave a list without an index, and one
  // is made for what is left, so removing half of a long array does not
  // cost the square of its length.
  CValueExtra* x = extra.record;
  const bool reindex = n > 1 && x && x->child_index;
  if (reindex) {
    delete x->child_index;
    x->child_index = nullptr;
  }
  for (size_t i = 0; i < n; i++) {
    unlink_child(slots[i]);
    // Still counted as in a list, so that no holder deletes it as its own.
    slots[i]->prev = slots[i];
    detached_slots.push_back(slots[i]);
  }
  if (reindex) {
    int32_t left = 0;
    for (CScriptSlot* s = first_child; s && left < INDEX_FROM_CHILDREN; s = s->next)
      left++;
    child_count = static_cast<uint8_t>(left);
    // Out of memory leaves the list searched along, which is only slower.
    try {
      if (left >= INDEX_FROM_CHILDREN) x->child_index = index_of_list(this);
    } catch (const std::bad_alloc&) {
    }
  }
  slots_detached = n > 0 || slots_detached;
}

void CScriptValue::rename_children(CScriptSlot* const* slots,
                                   const CText* names, size_t n) {
  if (n == 0) return;
  for (size_t i = 0; i < n; i++) {
    slots[i]->name = names[i];
    name_bloom |= name_bit(slots[i]->name.buf);
  }
  if (scope_mark) child_list_epoch++;
  child_removals++;  // names changed: what a lent holder's check compares
  largest_known = 0;
  // The index keys on the names: it is made anew from the list.
  CValueExtra* x = extra.record;
  if (x && x->child_index) {
    CChildIndex* fresh = index_of_list(this);
    delete x->child_index;
    x->child_index = fresh;
  }
}

void free_detached_slots() {
  if (detached_slots.empty()) return;
  slots_detached = false;
  // Taken whole first: deleting releases values, and nothing they free may
  // find the list half done.
  std::vector<CScriptSlot*> slots;
  slots.swap(detached_slots);
  for (CScriptSlot* s : slots) {
    s->prev = nullptr;
    delete s;
  }
}

void CScriptValue::remove_child(CScriptSlot* slot) {
  unlink_child(slot);
  delete slot;
}

void CScriptValue::unlink_child(CScriptSlot* slot) {
  if (scope_mark) child_list_epoch++;
  child_removals++;
  index_remove(this, slot);
  int32_t index;
  if (largest_known && index_of_name(slot->name, &index) &&
      index == largest_index)
    largest_known = 0;
  CScriptSlot* next = slot->next;
  if (slot == first_child) {
    first_child = next;
  } else {
    slot->prev->next = next;
  }
  // The slot after takes its prev; without one, the first child takes it
  // as the new last.
  if (next) {
    next->prev = slot->prev;
  } else if (first_child) {
    first_child->prev = slot->prev;
  }
  slot->next = slot->prev = nullptr;
}

void CScriptValue::drop_children_after(CScriptSlot* last, uint32_t bloom) {
  CScriptSlot* first = last ? last->next : first_child;
  if (!first) return;
  if (!last) {
    delete_children(this);
    return;
  }
  if (scope_mark) child_list_epoch++;
  CChildIndex* index = child_index;
  int32_t dropped = 0;
  int32_t number;
  for (CScriptSlot* s = first; s; s = s->next) {
    // A later slot of the same name goes too: nothing takes the place of
    // one that leaves the index.
    if (index) index->remove(s);
    dropped++;
    if (largest_known && index_of_name(s->name, &number) &&
        number == largest_index)
      largest_known = 0;
  }
  if (!index) child_count = static_cast<uint8_t>(child_count - dropped);
  last->next = nullptr;
  first_child->prev = last;
  name_bloom = bloom;
  delete_slot_chain(first, this);
}

// ---- arrays ----------------------------------------------------------------

CScriptValue* CScriptValue::element_at(int index) {
  CScriptSlot* s = find_element(index);
  if (s) return s->value;
  CScriptValue* missing = new CScriptValue();
  missing->flags = NULL_KIND;
  return missing;
}

CScriptSlot* CScriptValue::find_element(int index) const {
  CScriptSlot* s;
  if (CChildIndex* children = child_index) {
    if (index >= 0 && children->find_number(index, &s)) return s;
  }
  return find_child(index_name(index).buf);
}

CScriptSlot* CScriptValue::element_or_new(int index) {
  CScriptSlot* s = find_element(index);
  return s ? s : append_element(index, nullptr);
}

// append_child of the index's name, written once, straight into the slot.
CScriptSlot* CScriptValue::append_element(int index, CScriptValue* value) {
  if (index == INT32_MAX && (flags & ARRAY)) throw_array_too_long();
  if (is_undefined()) flags = OBJECT;
  if (!value) value = new CScriptValue();
  CScriptSlot* s = new CScriptSlot(value, CText());
  const int n = decimal_width(index);
  // A whole pool block, as as_text takes for a number's digits.
  const size_t block = block_size_for(static_cast<size_t>(n) + 1);
  s->name.buf = static_cast<char*>(block_take(block));
  s->name.cap = static_cast<int32_t>(block);
  write_decimal(index, s->name.buf + n);
  s->name.buf[n] = '\0';
  s->name.len = n;
  link_unindexed(this, s);
  index_add_number(this, s, index);
  // Digits only exactly when not negative, and then the number read back.
  if (largest_known && index > largest_index) largest_index = index;
  return s;
}

void CScriptValue::set_element(int index, CScriptValue* value) {
  const bool has_kind = value && (value->flags & KIND_MASK);
  index_name name(index);
  CScriptSlot* s = find_child(name.buf);
  if (s) {
    if (has_kind) {
      s->rebind(value);
    } else {
      remove_child(s);
    }
  } else if (has_kind) {
    append_element(index, value);
  }
}

int CScriptValue::element_count() const {
  if (!(flags & ARRAY)) return 0;
  if (!largest_known) {
    largest_index = -1;
    int32_t index;
    for (CScriptSlot* s = first_child; s; s = s->next) {
      if (index_of_name(s->name, &index) && index > largest_index)
        largest_index = index;
    }
    largest_known = 1;
  }
  // The appends refuse the index INT32_MAX to an array, so the count fits;
  // a value made an array by hand around such a child wraps, as 32-bit
  // arithmetic would.
  return static_cast<int>(static_cast<uint32_t>(int64_t{largest_index} + 1));
}

void CScriptValue::make_array() {
  flags = (flags & ~0x7b) | ARRAY;
  text_value.clear();
  int_value = 0;
  real_value = 0.0;
  if (first_child) child_removals++;
  delete_children(this);
}

// ---- reading ---------------------------------------------------------------

int CScriptValue::as_int() const {
  if (flags & INTEGER) return int_value;
  if ((flags & DOUBLE) && !(flags & NULL_KIND)) {
    // Casting a NaN or an out-of-range double is undefined, so test first.
    if (real_value > -2147483649.0 && real_value < 2147483648.0) {
      return static_cast<int>(real_value);
    }
    return INT32_MIN;
  }
  return 0;
}

double CScriptValue::as_real() const {
  if (flags & DOUBLE) return real_value;
  if (flags & INTEGER) return int_value;
  return 0.0;
}

namespace {

// as_text of a value that is not a plain text: out of line, so that the
// common reading, a text's own, returns at once.
[[gnu::noinline]] const CText& other_text(CScriptValue* v) {
  const int32_t flags = v->flags;
  CText& text_value = v->text_value;
  if (flags & INTEGER) {
    const int32_t int_value = v->int_value;
    const int n = decimal_width(int_value);
    // Straight into the buffer once it has room: a number read as text in
    // a loop writes the same few bytes every time. A buffer too small for
    // the digits is one of at most 11 bytes, a pool block; the new one is a
    // whole block, which costs the same as an exact one and fits more.
    if (n >= text_value.cap || text_value.buf == text_shared_empty) {
      if (text_value.buf != text_shared_empty)
        block_give(text_value.buf, block_size_for(static_cast<size_t>(text_value.cap)));
      const size_t block = block_size_for(static_cast<size_t>(n) + 1);
      text_value.buf = static_cast<char*>(block_take(block));
      text_value.cap = static_cast<int32_t>(block);
    }
    write_decimal(int_value, text_value.buf + n);
    text_value.buf[n] = '\0';
    text_value.len = n;
    return text_value;
  }
  if (flags & DOUBLE) {
    format(&text_value, "%f", v->real_value);
    return text_value;
  }
  if (flags & NULL_KIND) return constant_text(true);
  if (flags & KIND_MASK) return text_value;
  return constant_text(false);
}

}  // namespace

const CText& CScriptValue::as_text() {
  if (!(flags & NUMERIC_KINDS) && (flags & KIND_MASK)) return text_value;
  return other_text(this);
}

// ---- setting ---------------------------------------------------------------

void CScriptValue::set_int(int v) {
  flags = (flags & ~0x6f) | INTEGER;
  int_value = v;
  real_value = 0.0;
  text_value.clear();
}

void CScriptValue::set_real(double v) {
  flags = (flags & ~0x77) | DOUBLE;
  real_value = v;
  int_value = 0;
  text_value.clear();
}

void CScriptValue::set_text(const CText& s) {
  flags = (flags & ~0x5f) | STRING;
  text_value = s;
  int_value = 0;
  real_value = 0.0;
}

void CScriptValue::set_text(CText&& s) {
  flags = (flags & ~0x5f) | STRING;
  if (&s != &text_value) {
    // The move and the clear of CText, without their calls: s keeps the
    // old buffer, emptied. Natives hand their results over so.
    std::swap(text_value.len, s.len);
    std::swap(text_value.cap, s.cap);
    std::swap(text_value.buf, s.buf);
    if (s.len != 0) {
      s.len = 0;
      s.buf[0] = '\0';
    }
  }
  int_value = 0;
  real_value = 0.0;
}

// ---- comparing and copying -------------------------------------------------

bool CScriptValue::equals_value(CScriptValue* other) {
  CScriptValue* r = apply_operator(other, TK_EQUAL);
  bool equal = r->as_int() != 0;
  delete r;
  return equal;
}

// Iterative, with the path from the top in a set: a deep tree copies
// without deep recursion, and a child that is one of its own ancestors is
// shared rather than copied again and again.
CScriptValue* CScriptValue::clone_value(CStopMeter* meter) {
  struct frame {
    const CScriptValue* from;
    CScriptValue* to;
    const CScriptSlot* next;
  };
  CScriptValue* top = copy_fields(this);
  if (!first_child) return top;
  CStopMeter own_meter;
  if (!meter) meter = &own_meter;
  std::vector<frame> frames;
  std::unordered_set<const CScriptValue*> path;
  frames.push_back({this, top, first_child});
  path.insert(this);
  while (!frames.empty()) {
    frame& f = frames.back();
    const CScriptSlot* s = f.next;
    if (!s) {
      path.erase(f.from);
      frames.pop_back();
      continue;
    }
    f.next = s->next;
    CScriptValue* to = f.to;
    CScriptValue* child = s->value;
    meter->spend(STOP_CHECK_ELEMENT_BYTES + child->text_value.len);
    if (strcmp(s->name.buf, "prototype") == 0 ||
        (child->first_child && path.count(child))) {
      to->append_child(s->name, child);
      continue;
    }
    CScriptValue* copy = copy_fields(child);
    to->append_child(s->name, copy);
    if (child->first_child) {
      frames.push_back({child, copy, child->first_child});  // f is stale now
      path.insert(child);
    }
  }
  return top;
}

// ---- lists made at once -----------------------------------------------------

CChildNames::CChildNames(std::vector<CText> names) : names_(std::move(names)) {
  hashes_.reserve(names_.size());
  for (const CText& name : names_) {
    hashes_.push_back(CChildIndex::hash_of(name.buf));
    int32_t index;
    if (index_of_name(name, &index) && index > largest_index_) largest_index_ = index;
  }
}

void CScriptValue::append_children(const CChildNames& names,
                                   CScriptValue* const* values) {
  const size_t n = names.size();
  // All or none.
  if (names.largest_index_ == INT32_MAX && (flags & ARRAY))
    throw_array_too_long();
  if (first_child || child_count || child_index) {
    for (size_t i = 0; i < n; i++) append_child(names[i], values[i]);
    return;
  }
  if (n == 0) return;
  if (is_undefined()) flags = OBJECT;
  for (size_t i = 0; i < n; i++) {
    CScriptValue* value = values[i] ? values[i] : new CScriptValue();
    link_unindexed(this, new CScriptSlot(value, names[i]));
  }
  // The largest of the names, as append_child keeps it name by name.
  if (largest_known && names.largest_index_ > largest_index)
    largest_index = names.largest_index_;
  if (n < static_cast<size_t>(INDEX_FROM_CHILDREN)) {
    child_count = static_cast<uint8_t>(n);
    return;
  }
  // The size the table would have grown to had every name gone into it.
  size_t table_size = 32;
  while (n * 4 > table_size * 3) table_size *= 2;
  CChildIndex* index = new CChildIndex(table_size);
  extra_made(extra.record)->child_index = index;
  child_count = INDEX_FROM_CHILDREN;
  size_t i = 0;
  for (CScriptSlot* s = first_child; s; s = s->next, i++) {
    if (CChildIndex::starts_with_digit(s->name.buf)) {
      index->add(s, false);
    } else {
      index->table_add(s, false, names.hashes_[i]);
    }
  }
}

// ---- live values -----------------------------------------------------------

CScriptValue* live_values_mark() { return new CScriptValue(); }

void renew_live(CScriptValue* v) {
  unlink_live(v);
  link_live(v);
}

void free_values_since(CScriptValue* mark) {
  if (!mark) return;
  // Slots first and without releasing: counts inside a cycle never reach
  // zero, and a value must not be released after it has gone.
  for (CScriptValue* v = mark->live_next; v; v = v->live_next) {
    CScriptSlot* s = v->first_child;
    v->first_child = nullptr;
    index_drop(v);
    while (s) {
      CScriptSlot* next = s->next;
      s->value = nullptr;
      delete s;
      s = next;
    }
  }
  while (mark->live_next) delete mark->live_next;
  delete mark;
}
