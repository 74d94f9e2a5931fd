// Checks made while a script runs, at each loop pass and each call: the
// server's stop time, and texts that refused to grow; the same stop time
// read now and then by natives whose work grows with a text or an array.
// Who sets the stop time (the server as it stops) is not the engine's
// business.
#ifndef SCRIPT_RUN_CHECKS_H
#define SCRIPT_RUN_CHECKS_H

#include <stdint.h>

#include <algorithm>
#include <atomic>

#include "text/text.h"

// How long pages may go on after the server's stop began.
const int SCRIPT_STOP_GRACE_MS = 5000;

// The messages of the errors.
extern const char SCRIPT_STOPPED_ERROR[];  // "Server stopped"
extern const char TEXT_TOO_LONG_ERROR[];   // "Text too long"
extern const char ARRAY_TOO_LONG_ERROR[];  // "Array too long"

// From the monotonic time at_ms (plat_monotonic_ms) on, every script run on
// every thread ends at its next loop pass or call with SCRIPT_STOPPED_ERROR;
// 0 lets them run again. Process-wide.
void set_script_stop_time(int64_t at_ms);

extern std::atomic<int64_t> script_stop_ms;
[[noreturn]] void throw_text_too_long();
// For an element whose index would take an array's length past INT32_MAX.
[[noreturn]] void throw_array_too_long();
void check_stop_time(int64_t stop_ms);
bool stop_time_reached(int64_t stop_ms);

// Raises SCRIPT_STOPPED_ERROR once the stop time has come. One load while
// the server is not stopping.
inline void check_script_stopped() {
  int64_t stop = script_stop_ms.load(std::memory_order_relaxed);
  if (stop != 0) check_stop_time(stop);
}

// The same as a truth, for work that cannot raise the error where it
// runs (on a worker thread, say) and gives up another way.
inline bool script_stop_due() {
  int64_t stop = script_stop_ms.load(std::memory_order_relaxed);
  return stop != 0 && stop_time_reached(stop);
}

// Raises SCRIPT_STOPPED_ERROR once the stop time has come, and
// TEXT_TOO_LONG_ERROR when a text of this thread refused to grow (clearing
// that mark). Cheap while neither holds: one load each.
inline void check_script_running() {
  check_script_stopped();
  if (text_refused()) throw_text_too_long();
}

// A native working through a large text or array reads the stop time after
// every STOP_CHECK_BYTES of its work, an element (a value made, compared
// or written) counting as STOP_CHECK_ELEMENT_BYTES: a stop then ends it as
// it ends a loop, within a few milliseconds of work, and reading the time
// that seldom costs nothing next to the work.
const int64_t STOP_CHECK_BYTES = int64_t{1} << 20;
const int64_t STOP_CHECK_ELEMENT_BYTES = 16;  // a check per 64 K elements

// The work of one such native, counted as it goes.
class CStopMeter {
 public:
  void spend(int64_t bytes) {
    left_ -= bytes;
    if (left_ < 0) lap();
  }
  void spend_elements(int64_t n) { spend(n * STOP_CHECK_ELEMENT_BYTES); }
  // spend as a truth instead of the error, for work that gives up another
  // way: true when the stop time was read and had come.
  bool spent_to_stop(int64_t bytes) {
    left_ -= bytes;
    return left_ < 0 && lap_finds_stop();
  }

 private:
  void lap();
  bool lap_finds_stop();
  int64_t left_ = STOP_CHECK_BYTES;
};

// work(from, to) over [0, n) in pieces of STOP_CHECK_BYTES, each spent on
// the meter first: for byte loops, which then need no count of their own.
template <typename Work>
void in_stop_pieces(CStopMeter* meter, int64_t n, Work work) {
  if (n <= STOP_CHECK_BYTES) {  // most texts: one piece, without the loop
    meter->spend(n);
    work(0, n);
    return;
  }
  for (int64_t from = 0; from < n; from += STOP_CHECK_BYTES) {
    const int64_t to = std::min(n, from + STOP_CHECK_BYTES);
    meter->spend(to - from);
    work(from, to);
  }
}

#endif
