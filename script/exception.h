// CScriptException: the one error that crosses the script engine. It is
// thrown by pointer, as a new object, and deleted by whoever catches it.
#ifndef SCRIPT_EXCEPTION_H
#define SCRIPT_EXCEPTION_H

#include "text/text.h"

class CScriptException {
 public:
  CText message;
  explicit CScriptException(const CText& text) : message(text) {}
};

// Throws a new CScriptException with the text.
[[noreturn]] inline void throw_script_error(const CText& text) {
  throw new CScriptException(text);
}

#endif
