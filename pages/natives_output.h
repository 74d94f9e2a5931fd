// Natives for output, objects, arrays and JSON text: print, trace, dumps,
// exec and eval, clone, keys, stringify, contains, remove and join.
#ifndef PAGES_NATIVES_OUTPUT_H
#define PAGES_NATIVES_OUTPUT_H

#include "script/value.h"

// Each takes the call scope and its user pointer. Those marked "engine" get
// the CScriptEngine* that runs the page; the others get nullptr.

// print(text), engine: due page text first, then the text in one send.
void native_print(CScriptValue* scope, void* user);
// trace(), engine: the header once, then the tree of the global object.
void native_trace(CScriptValue* scope, void* user);
// Object.dump(), engine: the header once, then the tree of "this" under "> ".
void native_Object_dump(CScriptValue* scope, void* user);
// exec(jsCode), engine: runs the text as code at the global level.
void native_exec(CScriptValue* scope, void* user);
// eval(jsCode), engine: the value of the text's last expression itself.
void native_eval(CScriptValue* scope, void* user);
// Object.clone(): a deep copy of "this"; "prototype" members stay shared.
void native_Object_clone(CScriptValue* scope, void* user);
// Object.keys(obj): an ARRAY of the names of obj's members, in order.
void native_Object_keys(CScriptValue* scope, void* user);
// JSON.stringify(obj, replacer): the JSON text of obj; replacer is ignored.
void native_JSON_stringify(CScriptValue* scope, void* user);
// Array.contains(obj): 1 when a member of "this" == obj, else 0.
void native_Array_contains(CScriptValue* scope, void* user);
// Array.remove(obj): drops the members == obj and closes the gaps.
void native_Array_remove(CScriptValue* scope, void* user);
// Array.join(separator): the elements' texts, missing ones as "null".
void native_Array_join(CScriptValue* scope, void* user);

#endif
