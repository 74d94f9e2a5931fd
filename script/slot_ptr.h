// slot_ptr: the holder of an expression result, which deletes the slot
// when it is a temporary and keeps alive the temporary it is a member of.
#ifndef SCRIPT_SLOT_PTR_H
#define SCRIPT_SLOT_PTR_H

#include <stdint.h>

#include "script/value.h"

// An expression result: a slot that sits in a child list (a variable, a
// member) or a temporary that this holder deletes. keep is what the slot is
// a member of, kept alive as long as the member is used: a temporary slot,
// or (its low bit set) a value of which this holder owns one reference.
class slot_ptr {
 public:
  slot_ptr() = default;
  slot_ptr(CScriptSlot* s) : slot_(s) {}  // NOLINT: takes over results
  slot_ptr(slot_ptr&& o) noexcept : slot_(o.slot_), keep_(o.keep_) {
    o.slot_ = o.keep_ = nullptr;
  }
  slot_ptr& operator=(slot_ptr&& o) noexcept {
    if (this != &o) {
      reset();
      slot_ = o.slot_;
      keep_ = o.keep_;
      o.slot_ = o.keep_ = nullptr;
    }
    return *this;
  }
  slot_ptr(const slot_ptr&) = delete;
  slot_ptr& operator=(const slot_ptr&) = delete;
  [[gnu::always_inline]] ~slot_ptr() { reset(); }

  CScriptSlot* get() const { return slot_; }
  CScriptSlot* operator->() const { return slot_; }
  CScriptValue* value() const { return slot_->value; }
  bool is_temp() const { return slot_ && !slot_->owned(); }

  [[gnu::always_inline]] void reset() {
    drop_slot(slot_);
    drop_keep();
    slot_ = keep_ = nullptr;
  }
  // Moves on to a member of this result's value: a temporary is kept
  // alive, since the member lives in its child list. So is the value of a
  // variable, which the rest of the expression may take from it (x.k = x =
  // 0), freeing the member while it is still used.
  void step_to_member(CScriptSlot* member) {
    if (is_temp()) {
      drop_keep();
      keep_ = slot_;
    } else if (slot_ && slot_->value) {
      CScriptValue* owner = slot_->value;
      owner->refs++;
      drop_keep();
      keep_ = reinterpret_cast<CScriptSlot*>(reinterpret_cast<uintptr_t>(owner) | 1);
    }
    slot_ = member;
  }
  // Moves on to a call's result; a kept temporary stays, since the object
  // called on may live in it.
  void replace_slot(CScriptSlot* s) {
    drop_slot(slot_);
    slot_ = s;
  }
  // The same, for a slot that was in a child list before the call: the
  // call may have removed and freed it, so it is not read again.
  void replace_listed_slot(CScriptSlot* s) { slot_ = s; }
  // Hands the slot over without deleting it.
  CScriptSlot* release_slot() {
    CScriptSlot* s = slot_;
    slot_ = nullptr;
    drop_keep();
    keep_ = nullptr;
    return s;
  }

 private:
  // Values are at least 8-aligned: the low bit of keep_ is free to tell a
  // held value from a kept slot.
  [[gnu::always_inline]] void drop_keep() {
    const uintptr_t k = reinterpret_cast<uintptr_t>(keep_);
    if (k & 1) {
      reinterpret_cast<CScriptValue*>(k - 1)->release();
    } else {
      drop_slot(keep_);
    }
  }

  CScriptSlot* slot_ = nullptr;
  CScriptSlot* keep_ = nullptr;
};

// A temporary slot holding the value (refs 0 values become owned by it).
inline slot_ptr temp_slot(CScriptValue* v, const CText& name = CText()) {
  return slot_ptr(new CScriptSlot(v, name));
}

#endif
