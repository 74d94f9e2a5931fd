// Per-thread free lists of small blocks. The lists live as long as the
// process, reachable from one registry, so that blocks given back late (by
// static texts at exit, say) still have a list to go to.
#include "text/block_pool.h"

#include <mutex>
#include <vector>

__thread pool_lists* thread_pool_lists = nullptr;

namespace {
std::mutex registry_lock;
std::vector<pool_lists*>* registry = nullptr;
}  // namespace

pool_lists* make_thread_pool_lists() {
  thread_pool_lists = new pool_lists();
  std::lock_guard<std::mutex> hold(registry_lock);
  if (!registry) registry = new std::vector<pool_lists*>;
  registry->push_back(thread_pool_lists);
  return thread_pool_lists;
}
