#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
  // for the default. STATUS_INVALID_DEVICE_REQUEST when there is a region already.
  NTSTATUS SetRegionSize(size_t size);
  NTSTATUS AddRegion();

  // Null when there is no room, or the alignment is neither 0 nor a power of two.
  void* Allocate(size_t size, size_t alignment);
  // False, with nothing changed, for anything but a block of this pool that is in use.
  bool Free(void* payload);
  // Makes every region one free block again.
  void FreeAll();

 private:
  struct Block;

  Block* FindPlace(size_t size, size_t mask, uintptr_t* payload) const;
  bool GrowFor(size_t size, size_t mask);
  void* Carve(Block* block, uintptr_t payload, size_t size);
  Block* BlockInUseAt(const void* payload) const;
  bool IsHeader(const Block* block) const;
  void AddBlockOf(size_t region);
  void Link(Block* block, Block* previous, Block* next);
  void List(Block* block, Block* newer, Block* older);
  void Unlist(Block* block);
  void MergeWithNext(Block* block);

  base::CriticalSection lock_;
  std::vector<base::Pages> regions_;
  size_t region_size_ = kDefaultRegionSize;
  Block* first_block_ = nullptr;
  Block* free_list_ = nullptr;
};

}  // namespace basement
