// The stop time shared by every script run, and the two errors that the
// checks raise.
#include "script/run_checks.h"

#include "platform/platform.h"
#include "script/exception.h"

const char SCRIPT_STOPPED_ERROR[] = "Server stopped";
const char TEXT_TOO_LONG_ERROR[] = "Text too long";

// Relaxed: a run that sees the new time one pass late loses nothing.
std::atomic<int64_t> script_stop_ms{0};

void set_script_stop_time(int64_t at_ms) {
  script_stop_ms.store(at_ms, std::memory_order_relaxed);
}

void check_stop_time(int64_t stop_ms) {
  if (plat_monotonic_ms() >= stop_ms) throw_script_error(SCRIPT_STOPPED_ERROR);
}

void throw_text_too_long() {
  clear_text_refused();
  throw_script_error(TEXT_TOO_LONG_ERROR);
}
