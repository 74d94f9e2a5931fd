// The work a thread does last, held by the thread itself; each backend
// runs it at the thread's end in its own way.
#ifndef PLATFORM_THREAD_END_INTERNAL_H
#define PLATFORM_THREAD_END_INTERNAL_H

// With nothing to destroy, so that a thread_local one needs no destructor.
struct thread_end_work {
  static const int MAX = 4;  // as plat_at_thread_end says
  void (*fns[MAX])() = {};
  int count = 0;

  int add(void (*fn)()) {
    for (int i = 0; i < count; i++) {
      if (fns[i] == fn) return 0;
    }
    if (count == MAX) return -1;
    fns[count++] = fn;
    return 0;
  }
  // The latest first.
  void run() {
    while (count > 0) fns[--count]();
  }
};

#endif
