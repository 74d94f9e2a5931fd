// The natives every page engine receives: the two registration sets, in
// their fixed order, with their signatures and user pointers.
#ifndef PAGES_REGISTRATION_H
#define PAGES_REGISTRATION_H

#include <stddef.h>

#include <vector>

#include "script/value.h"

class CNativeSet;
class CScriptEngine;

// One registration: the signature text, the handler and whether the
// handler gets the engine as its user pointer (else none).
struct native_row {
  const char* signature;
  native_callback handler;
  bool gets_engine;
};

// The general natives, with Math.rand and Math.randInt.
void register_builtin_natives(CScriptEngine* engine);
// The other Math natives.
void register_math_natives(CScriptEngine* engine);
// Both sets, as every page engine receives them.
void register_page_natives(CScriptEngine* engine);
// The same two sets, for an engine made with them (see CScriptEngine).
const std::vector<const CNativeSet*>& page_native_sets();

// For harnesses without a client: both sets in the pages' order, each row
// registered as `pick` gives it back (null leaves the native out).
typedef const native_row* (*native_row_pick)(const native_row& row);
void register_picked_natives(CScriptEngine* engine, native_row_pick pick);
// Whether `row` registers one of the `count` natives named in `names`
// ("print", "Math.abs").
bool native_row_named(const native_row& row, const char* const* names,
                      size_t count);

#endif
