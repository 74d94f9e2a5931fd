// Shared inside the engine's files: reading code once and remembering
// where the reading ends.
#ifndef SCRIPT_ENGINE_INTERNAL_H
#define SCRIPT_ENGINE_INTERNAL_H

#include "script/engine.h"

template <typename F>
void CScriptEngine::read_once(F read) {
  CScriptTokenizer& t = *current_tokenizer;
  int start = t.index;
  if (start > t.last_index()) {
    read();
    return;
  }
  std::atomic<int32_t>& known = t.code().read_end[start];
  int32_t end = known.load(std::memory_order_relaxed);
  if (end > 0 && end <= t.last_index()) {
    t.jump_to(end);
    return;
  }
  unsigned effects = side_effects_;
  read();
  if (known.load(std::memory_order_relaxed) == 0) {
    bool clean = side_effects_ == effects && current_tokenizer == &t &&
                 t.index <= t.last_index() && t.index > start;
    known.store(clean ? t.index : -1, std::memory_order_relaxed);
  }
}

#endif
