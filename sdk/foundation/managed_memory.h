#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/arithmetic.h"
#include "base/lock.h"
#include "base/pages.h"

namespace basement {

// A pool over large regions of committed memory, for any thread. It gives out the first free block
// that fits, the one listed last first, and merges freed neighbours at once. Regions go back to the
// system only with the pool.
class CManagedMemory {
 public:
  static constexpr size_t kHeaderSize = 32;
  static constexpr size_t kMaxRegions = 255;
  static constexpr size_t kMinRegionSize = base::kMiB;
  static constexpr size_t kDefaultRegionSize = 32 * base::kMiB;

  // Commits the first region, without which nothing is given out. A size below the minimum stands
  // for the default. STATUS_INVALID_DEVICE_REQUEST when there is a region already. When Windows
  // refuses the region, every later request tries again.
  NTSTATUS SetRegionSize(size_t size);
  // STATUS_INVALID_PARAMETER when there are kMaxRegions, else Windows' answer when it refuses.
  NTSTATUS AddRegion();

  // Null when there is no room, or the alignment is neither 0 nor a power of two.
  void* Allocate(size_t size, size_t alignment);
  // False, with nothing changed, for anything but a block of this pool that is in use.
  bool Free(void* payload);
  // Makes every region one free block again.
  void FreeAll();

 private:
  struct Block;

  void* TakeFirstFit(size_t size, size_t mask);
  bool GrowFor(size_t size, size_t mask);
  void SplitOffTail(Block* block, uintptr_t end);
  Block* SplitOffHead(Block* block, uintptr_t header);
  Block* MoveHeader(Block* block, uintptr_t header);
  void MergeWithNext(Block* block);
  void AddBlockOf(size_t region);
  bool Holds(const Block* header) const;
  bool IsInUse(const Block* header) const;
  void Link(Block* block, Block* previous, Block* next);
  void List(Block* block, Block* newer, Block* older);
  void Unlist(Block* block);

  base::CriticalSection lock_;
  std::array<base::Pages, kMaxRegions> regions_;
  size_t region_count_ = 0;
  size_t region_size_ = kDefaultRegionSize;
  bool sized_ = false;  // SetRegionSize has been called.
  Block* first_block_ = nullptr;
  Block* free_list_ = nullptr;
};

}  // namespace basement
