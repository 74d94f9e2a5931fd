// Tests of the block pool: blocks of every size, taken well past what one
// chunk holds, are aligned, apart from each other, and come back first.
#include "text/block_pool.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Takes 3000 blocks of the sizes step gives, mixed so that chunks end at
// every remainder: each is aligned to 16 when its size is a multiple of 16
// (8 otherwise), none overlaps another, and each keeps what was written.
void take_apart(size_t step) {
  struct taken {
    unsigned char* p;
    size_t size;
  };
  std::vector<taken> blocks;
  for (int i = 0; i < 3000; i++) {
    size_t size = step * (1 + (i * 7) % (BLOCK_POOL_MAX / step));
    unsigned char* p = static_cast<unsigned char*>(block_take(size));
    ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % (size % 16 ? 8 : 16)) << i;
    memset(p, i & 0xFF, size);
    blocks.push_back({p, size});
  }
  std::vector<taken> sorted = blocks;
  std::sort(sorted.begin(), sorted.end(),
            [](const taken& a, const taken& b) { return a.p < b.p; });
  for (size_t i = 1; i < sorted.size(); i++)
    ASSERT_LE(sorted[i - 1].p + sorted[i - 1].size, sorted[i].p) << i;
  for (size_t i = 0; i < blocks.size(); i++) {
    const taken& b = blocks[i];
    ASSERT_EQ(b.size, static_cast<size_t>(std::count(b.p, b.p + b.size,
                                                     static_cast<unsigned char>(i & 0xFF))))
        << i;
  }
  for (const taken& b : blocks) block_give(b.p, b.size);
}

TEST(BlockPool, BlocksOfEverySizeStayApart) { take_apart(16); }

// Sizes of 8 more than a multiple of 16 between the others move the cut off
// the 16-byte grid.
TEST(BlockPool, BlocksOfEveryEighthSizeStayApartAndAligned) { take_apart(8); }

TEST(BlockPool, AGivenBlockIsTakenAgainFirst) {
  void* a = block_take(48);
  block_give(a, 48);
  EXPECT_EQ(a, block_take(48));
  block_give(a, 48);
}

}  // namespace
