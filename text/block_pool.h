// Free lists of small blocks by size, one set per thread: texts and script
// values are made and freed by the million, and the general allocator is
// the slowest part of that.
#ifndef TEXT_BLOCK_POOL_H
#define TEXT_BLOCK_POOL_H

#include <stddef.h>

#include <new>

const size_t BLOCK_POOL_MAX = 256;

struct pool_block {
  pool_block* next;
};
struct pool_lists {
  pool_block* heads[BLOCK_POOL_MAX / 8];
  // New blocks are cut from a chunk: one allocation per block would cost a
  // header each, as much again as a small block itself.
  char* chunk_next = nullptr;
  size_t chunk_left = 0;
};
// __thread: a plain per-thread word, with no initialiser wrapper to call.
extern __thread pool_lists* thread_pool_lists;
// This thread's lists, made on first use.
pool_lists* make_thread_pool_lists();
// A new block of size bytes for a list that is empty.
void* block_cut(pool_lists* lists, size_t size);

// Blocks of exactly size bytes (a multiple of 8, at most BLOCK_POOL_MAX);
// those of a multiple of 16 bytes are 16-aligned. A block may be given back
// on another thread than the one that took it.
inline void* block_take(size_t size) {
  pool_lists* lists = thread_pool_lists;
  if (!lists) lists = make_thread_pool_lists();
  pool_block*& head = lists->heads[size / 8 - 1];
  if (!head) return block_cut(lists, size);
  pool_block* b = head;
  head = b->next;
  return b;
}

inline void block_give(void* block, size_t size) {
  pool_lists* lists = thread_pool_lists;
  if (!lists) lists = make_thread_pool_lists();
  pool_block* b = static_cast<pool_block*>(block);
  pool_block*& head = lists->heads[size / 8 - 1];
  b->next = head;
  head = b;
}

// The pool's size for a request of n bytes, or 0 when n is too large.
// Steps of 8: most names and numbers written as text fit in 8 bytes, and
// a script value in 80.
inline size_t block_size_for(size_t n) {
  return n <= BLOCK_POOL_MAX ? (n + 7) & ~static_cast<size_t>(7) : 0;
}

#endif
