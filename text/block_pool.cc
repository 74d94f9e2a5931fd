// Per-thread free lists of small blocks. The lists live as long as the
// process, reachable from one registry, so that blocks given back late (by
// static texts at exit, say) still have a list to go to. New blocks are cut
// from chunks that live as long, each chained to the last.
#include "text/block_pool.h"

#include <mutex>
#include <vector>

// Under the sanitizers every block is an allocation of its own, so that a
// write past a block's end is caught at the block.
#if defined(__SANITIZE_ADDRESS__)
#define BLOCK_POOL_CUTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLOCK_POOL_CUTS 0
#endif
#endif
#ifndef BLOCK_POOL_CUTS
#define BLOCK_POOL_CUTS 1
#endif

__thread pool_lists* thread_pool_lists = nullptr;

namespace {
std::mutex registry_lock;
std::vector<pool_lists*>* registry = nullptr;
// The chunks, each starting with the address of the one made before it.
void* last_chunk = nullptr;

// Big enough that cutting is rare, small enough that a thread's unused
// rest costs little.
const size_t CHUNK_BYTES = 8192;
const size_t CHUNK_HEAD = 16;  // the chain link, keeping blocks 16-aligned
}  // namespace

pool_lists* make_thread_pool_lists() {
  thread_pool_lists = new pool_lists();
  std::lock_guard<std::mutex> hold(registry_lock);
  if (!registry) registry = new std::vector<pool_lists*>;
  registry->push_back(thread_pool_lists);
  return thread_pool_lists;
}

void* block_cut(pool_lists* lists, size_t size) {
  if (!BLOCK_POOL_CUTS) return ::operator new(size);
  // A block of a multiple of 16 bytes starts 16-aligned; the 8 bytes
  // passed over to get there are a block of their own.
  size_t skip = size % 16 == 0 ? reinterpret_cast<uintptr_t>(lists->chunk_next) & 8 : 0;
  if (lists->chunk_left < skip + size) {
    // The rest of the old chunk, a multiple of 8 below the largest block,
    // is a block of its own size.
    if (lists->chunk_left >= 8)
      block_give(lists->chunk_next, lists->chunk_left);
    char* chunk = static_cast<char*>(::operator new(CHUNK_BYTES));
    {
      std::lock_guard<std::mutex> hold(registry_lock);
      *reinterpret_cast<void**>(chunk) = last_chunk;
      last_chunk = chunk;
    }
    lists->chunk_next = chunk + CHUNK_HEAD;
    lists->chunk_left = CHUNK_BYTES - CHUNK_HEAD;
  } else if (skip) {
    block_give(lists->chunk_next, skip);
    lists->chunk_next += skip;
    lists->chunk_left -= skip;
  }
  void* block = lists->chunk_next;
  lists->chunk_next += size;
  lists->chunk_left -= size;
  return block;
}
