// The stop time shared by every script run, and the errors that the checks
// raise.
#include "script/run_checks.h"

#include "platform/platform.h"
#include "script/exception.h"

const char SCRIPT_STOPPED_ERROR[] = "Server stopped";
const char TEXT_TOO_LONG_ERROR[] = "Text too long";
const char ARRAY_TOO_LONG_ERROR[] = "Array too long";

// Relaxed: a run that sees the new time one pass late loses nothing.
std::atomic<int64_t> script_stop_ms{0};

void set_script_stop_time(int64_t at_ms) {
  script_stop_ms.store(at_ms, std::memory_order_relaxed);
}

bool stop_time_reached(int64_t stop_ms) { return plat_monotonic_ms() >= stop_ms; }

void check_stop_time(int64_t stop_ms) {
  if (stop_time_reached(stop_ms)) throw_script_error(SCRIPT_STOPPED_ERROR);
}

void CStopMeter::lap() {
  left_ = STOP_CHECK_BYTES;
  check_script_stopped();
}

bool CStopMeter::lap_finds_stop() {
  left_ = STOP_CHECK_BYTES;
  return script_stop_due();
}

void throw_text_too_long() {
  clear_text_refused();
  throw_script_error(TEXT_TOO_LONG_ERROR);
}

void throw_array_too_long() { throw_script_error(ARRAY_TOO_LONG_ERROR); }
