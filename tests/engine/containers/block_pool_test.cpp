#include "engine/containers/block_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/thread.h"
#include "tests/support/test.h"

using engine::CBlockPool;

TEST_CASE("a pool grows and shrinks by pages, and keeps its last one") {
  for (const auto& [size, slots] : {std::pair{28U, 2329U}, {48U, 1361U}, {160U, 409U}}) {
    CAPTURE(size);
    CBlockPool pool{size};
    std::vector<uint8_t*> blocks;
    for (uint32_t i = 0; i <= slots; ++i) {
      blocks.push_back(static_cast<uint8_t*>(pool.Allocate()));
      std::memset(blocks.back(), 0xFF, size);
    }
    CHECK(pool.GetCapacity() == 2 * slots);
    CHECK(pool.GetUsed() == slots + 1);
    std::ranges::sort(blocks);
    const auto overlap = [&](const uint8_t* a, const uint8_t* b) { return a + size > b; };
    CHECK(std::ranges::adjacent_find(blocks, overlap) == blocks.end());
    CHECK(reinterpret_cast<uintptr_t>(blocks[0]) % (size % 8 == 0 ? 8 : 4) == 0);

    for (uint8_t* block : blocks) pool.Free(block);
    CHECK(pool.GetUsed() == 0);
    CHECK(pool.GetCapacity() == slots);
  }
}

TEST_CASE("large blocks come from the heap, and a released pool gives none until it is readied") {
  CBlockPool pool{8191};
  void* const block = pool.Allocate();
  CHECK(pool.GetCapacity() == 1);
  pool.Free(block);
  CHECK(pool.GetCapacity() == 0);

  pool.ReleaseAll();
  CHECK(pool.Allocate() == nullptr);
  pool.Init(8190, 0);
  pool.Init(16, 0);
  CHECK(pool.Allocate() != nullptr);
  CHECK(pool.GetCapacity() == 8);
}

TEST_CASE("threads never get the same block") {
  CBlockPool pool{160};
  std::atomic<int> clashes = 0;
  const auto churn = [&] {
    std::vector<DWORD*> blocks(500);
    for (int round = 0; round < 20; ++round) {
      for (DWORD*& block : blocks)
        *(block = static_cast<DWORD*>(pool.Allocate())) = GetCurrentThreadId();
      for (DWORD* block : blocks) {
        if (*block != GetCurrentThreadId()) ++clashes;
        pool.Free(block);
      }
    }
  };
  {
    const base::Thread other{churn};
    churn();
  }
  CHECK(clashes == 0);
  CHECK(pool.GetUsed() == 0);
}
