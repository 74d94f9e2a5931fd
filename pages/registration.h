// The natives every page engine receives: the two registration sets, in
// their fixed order, with their signatures and user pointers.
#ifndef PAGES_REGISTRATION_H
#define PAGES_REGISTRATION_H

class CScriptEngine;

// The general natives, with Math.rand and Math.randInt.
void register_builtin_natives(CScriptEngine* engine);
// The other Math natives.
void register_math_natives(CScriptEngine* engine);

#endif
