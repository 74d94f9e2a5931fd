// Threads over pthreads with explicit stack sizes, sleeps and a monotonic
// clock. Locks are the standard library's own.
#include <pthread.h>
#include <stdint.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/thread_end_internal.h"

// Set by the C library at start: the top of the main thread's stack.
extern "C" void* __libc_stack_end;

namespace {

struct thread_start {
  void (*fn)(void*);
  void* arg;
};

void* run_thread(void* p) {
  thread_start start = *static_cast<thread_start*>(p);
  delete static_cast<thread_start*>(p);
  start.fn(start.arg);
  return nullptr;
}

// Every thread's, main and foreign ones too, run by its destructor.
struct ending {
  thread_end_work work;
  ~ending() { work.run(); }
};
thread_local ending this_thread;

// A low bound of the main thread's stack, from its limit, or null. The
// thread library would read /proc/self/maps for it with the C library's
// scanf, whose code then stays in the memory of every process that runs a
// script on its main thread. The arguments and environment above the top
// take at most a quarter of the limit: half of it below the top is there.
char* main_stack_low() {
  rlimit limit;
  if (gettid() != getpid() || getrlimit(RLIMIT_STACK, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY)
    return nullptr;
  char* top = static_cast<char*>(__libc_stack_end);
  const uintptr_t usable = limit.rlim_cur / 2;
  return reinterpret_cast<uintptr_t>(top) > usable ? top - usable : nullptr;
}

}  // namespace

int plat_at_thread_end(void (*fn)()) { return this_thread.work.add(fn); }

int plat_thread_start(plat_thread* t, void (*fn)(void*), void* arg,
                      size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  pthread_attr_setstacksize(&attr, stack_bytes);
  thread_start* start = new thread_start{fn, arg};
  pthread_t id;
  int rc = pthread_create(&id, &attr, run_thread, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return -1;
  }
  t->handle = static_cast<unsigned long>(id);
  return 0;
}

int plat_thread_join(plat_thread* t) {
  return pthread_join(static_cast<pthread_t>(t->handle), nullptr) == 0 ? 0
                                                                        : -1;
}

void plat_sleep_ms(int ms) {
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

size_t plat_stack_left() {
  // The lowest address of this thread's stack, found once per thread.
  thread_local char* stack_low = nullptr;
  thread_local bool known = false;
  if (!known) {
    known = true;
    stack_low = main_stack_low();
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (!stack_low && pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &addr, &size);
      pthread_attr_destroy(&attr);
      stack_low = static_cast<char*>(addr);
    }
  }
  if (!stack_low) return SIZE_MAX;
  char here;
  return &here > stack_low ? static_cast<size_t>(&here - stack_low) : 0;
}

int64_t plat_monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
