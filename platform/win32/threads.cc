// Threads through the run-time library's _beginthreadex with a reserved
// stack of the asked size, sleeps and a clock that only goes forward.
#include <process.h>
#include <stdint.h>

#include "platform/thread_end_internal.h"
#include "platform/win32/win32_internal.h"

namespace {

// Run by run_thread: a thread_local's destructor would find this thread's
// storage freed already.
thread_local thread_end_work this_thread;

struct thread_start {
  void (*fn)(void*);
  void* arg;
};

unsigned __stdcall run_thread(void* p) {
  thread_start start = *static_cast<thread_start*>(p);
  delete static_cast<thread_start*>(p);
  start.fn(start.arg);
  this_thread.run();
  return 0;
}

}  // namespace

int plat_at_thread_end(void (*fn)()) { return this_thread.add(fn); }

int plat_thread_start(plat_thread* t, void (*fn)(void*), void* arg,
                      size_t stack_bytes) {
  thread_start* start = new thread_start{fn, arg};
  unsigned id = 0;
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes),
                               run_thread, start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (h == 0) {
    delete start;
    return -1;
  }
  t->handle = long_from_handle(reinterpret_cast<HANDLE>(h));
  return 0;
}

int plat_thread_join(plat_thread* t) {
  HANDLE h = win_handle(static_cast<long>(t->handle));
  DWORD rc = WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  return rc == WAIT_OBJECT_0 ? 0 : -1;
}

void plat_sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms)); }

size_t plat_stack_left() {
  // The bottom of this thread's reserved stack, found once per thread; the
  // guard pages above it are not usable.
  thread_local char* stack_low = nullptr;
  thread_local bool known = false;
  const size_t GUARD_BYTES = 64 * 1024;
  if (!known) {
    known = true;
    char on_stack = 0;
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(&on_stack, &info, sizeof info) == sizeof info)
      stack_low = static_cast<char*>(info.AllocationBase) + GUARD_BYTES;
  }
  if (!stack_low) return SIZE_MAX;
  char here;
  return &here > stack_low ? static_cast<size_t>(&here - stack_low) : 0;
}

int64_t plat_monotonic_ms() { return static_cast<int64_t>(GetTickCount64()); }
