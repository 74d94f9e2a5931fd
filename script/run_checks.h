// Checks made while a script runs, at each loop pass and each call: the
// server's stop time, and texts that refused to grow. Who sets the stop
// time (the server as it stops) is not the engine's business.
#ifndef SCRIPT_RUN_CHECKS_H
#define SCRIPT_RUN_CHECKS_H

#include <stdint.h>

#include <atomic>

#include "text/text.h"

// How long pages may go on after the server's stop began.
const int SCRIPT_STOP_GRACE_MS = 5000;

// The messages of the two errors.
extern const char SCRIPT_STOPPED_ERROR[];  // "Server stopped"
extern const char TEXT_TOO_LONG_ERROR[];   // "Text too long"

// From the monotonic time at_ms (plat_monotonic_ms) on, every script run on
// every thread ends at its next loop pass or call with SCRIPT_STOPPED_ERROR;
// 0 lets them run again. Process-wide.
void set_script_stop_time(int64_t at_ms);

extern std::atomic<int64_t> script_stop_ms;
[[noreturn]] void throw_text_too_long();
void check_stop_time(int64_t stop_ms);

// Raises SCRIPT_STOPPED_ERROR once the stop time has come, and
// TEXT_TOO_LONG_ERROR when a text of this thread refused to grow (clearing
// that mark). Cheap while neither holds: one load each.
inline void check_script_running() {
  int64_t stop = script_stop_ms.load(std::memory_order_relaxed);
  if (stop != 0) check_stop_time(stop);
  if (text_refused()) throw_text_too_long();
}

#endif
