#pragma once

#include <cstdint>

#include "base/lock.h"
#include "engine/containers/bitmap.h"

namespace engine {

using CNtLock = base::CriticalSection;

// Hands out blocks of one size, carved from whole pages; blocks too large for that come from the
// heap. A block is aligned to the largest power of two that divides its size, up to 8. Any thread
// may use the pool.
class CBlockPool {
 public:
  static constexpr uint32_t kDefaultMinimum = 32;

  // An empty page is given back only while the capacity is at least `minimum` (0: the default).
  explicit CBlockPool(uint32_t block_size, uint32_t minimum = kDefaultMinimum);
  virtual ~CBlockPool();

  // Readies a released pool again. Does nothing to one that is ready, or for a size of 0.
  void Init(uint32_t block_size, uint32_t minimum);

  // Null when there is no memory or the pool is not ready.
  void* Allocate();
  void Free(void* block);

  // Gives every page back, with the blocks in it, and leaves the pool not ready.
  void ReleaseAll();

  uint32_t GetUsed() const;
  uint32_t GetCapacity() const;

 private:
  // The head of a page and of a circular list of pages. A page goes on with one bit for each of
  // its slots, and ends with the slots.
  struct Page {
    void Unlink();
    void MoveToEndOf(Page& list);
    bool IsAlone() const { return next == this; }

    Page* next = this;
    Page* previous = this;
  };

  BitmapView Occupancy(Page& page) const;
  uint8_t* Slots(Page& page) const;
  void* AllocateSlot();
  void FreeSlot(void* block);
  bool AddPage();
  void ReleasePage(Page& page);
  void ReleasePages();

  Page open_pages_;
  Page full_pages_;
  uint32_t block_size_ = 0;
  uint32_t minimum_ = 0;
  uint32_t slots_per_page_ = 0;  // 0: blocks come from the heap
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  bool ready_ = false;
  mutable CNtLock lock_;
};

}  // namespace engine
