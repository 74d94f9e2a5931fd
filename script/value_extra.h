// The parts of a script value that few values have (a native's callback and
// user pointer, a function's tokens, the name index of a long child list),
// kept in a record of their own, and the views that read and set them as
// fields of the value. The value itself is in value.h.
#ifndef SCRIPT_VALUE_EXTRA_H
#define SCRIPT_VALUE_EXTRA_H

#include <memory>

class CScriptValue;
struct CChildIndex;  // names to first slots, for values with many children
struct CScriptCode;  // a tokenized text, see tokenizer.h

// A native receives the call scope (children "this", the parameters and
// "return") and the user pointer given at registration.
typedef void (*native_callback)(CScriptValue* scope, void* user);

// Made on the first set of one of its parts, deleted with the value.
struct CValueExtra {
  native_callback native_fn = nullptr;
  void* native_user = nullptr;
  // The tokens of a script function's body, once read; shared by clones.
  std::shared_ptr<CScriptCode> code;
  CChildIndex* child_index = nullptr;  // owned; freed by the value
  // A native that only reads its arguments: it neither changes nor keeps
  // them, nor runs code, so a call passes them uncopied and runs it in its
  // caller's frame (no name is looked up meanwhile).
  bool native_reads = false;
  // A native that may wait (a command, a request, a search, a table): what
  // waits to be sent goes out before it runs.
  bool native_waits = false;
};

// The views sit in one union with the record pointer they all start with,
// so the four fields cost one pointer. A view is never copied: assigning
// one view to another copies the part, not the pointer.
struct extra_link {
  CValueExtra* record;
};

// The record, made when there is none yet.
inline CValueExtra* extra_made(CValueExtra*& record) {
  if (!record) record = new CValueExtra;
  return record;
}

struct extra_native_fn {
  CValueExtra* record;
  extra_native_fn() = default;
  extra_native_fn(const extra_native_fn&) = delete;
  operator native_callback() const {  // NOLINT: reads as the field
    return record ? record->native_fn : nullptr;
  }
  extra_native_fn& operator=(native_callback fn) {
    if (fn || record) extra_made(record)->native_fn = fn;
    return *this;
  }
  extra_native_fn& operator=(const extra_native_fn& other) {
    return *this = static_cast<native_callback>(other);
  }
};

struct extra_native_user {
  CValueExtra* record;
  extra_native_user() = default;
  extra_native_user(const extra_native_user&) = delete;
  operator void*() const {  // NOLINT: reads as the field
    return record ? record->native_user : nullptr;
  }
  extra_native_user& operator=(void* user) {
    if (user || record) extra_made(record)->native_user = user;
    return *this;
  }
  extra_native_user& operator=(const extra_native_user& other) {
    return *this = static_cast<void*>(other);
  }
};

// What the code of a value without a record reads as.
inline const std::shared_ptr<CScriptCode> no_code;

struct extra_code {
  CValueExtra* record;
  extra_code() = default;
  extra_code(const extra_code&) = delete;
  const std::shared_ptr<CScriptCode>& held() const {
    return record ? record->code : no_code;
  }
  operator const std::shared_ptr<CScriptCode>&() const {  // NOLINT
    return held();
  }
  explicit operator bool() const { return record && record->code; }
  CScriptCode* get() const { return record ? record->code.get() : nullptr; }
  CScriptCode* operator->() const { return get(); }
  CScriptCode& operator*() const { return *get(); }
  extra_code& operator=(std::shared_ptr<CScriptCode> code) {
    if (code || record) extra_made(record)->code = std::move(code);
    return *this;
  }
  extra_code& operator=(const extra_code& other) { return *this = other.held(); }
};

struct extra_child_index {
  CValueExtra* record;
  extra_child_index() = default;
  extra_child_index(const extra_child_index&) = delete;
  extra_child_index& operator=(const extra_child_index&) = delete;
  operator CChildIndex*() const {  // NOLINT: reads as the field
    return record ? record->child_index : nullptr;
  }
};

#endif
