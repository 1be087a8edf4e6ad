// Memory that the machine holds for what Windows itself would hold, such as what a file system
// keeps of a locked volume. A measure of the memory of the code under test leaves it out: each
// allocation has pages of its own, which the measure can tell apart.
#pragma once

#include <cstddef>

namespace machine {

// Throws std::bad_alloc when there is no room.
void* HoldPages(size_t size);
void ReleasePages(void* pages);
// Whether a region that VirtualQuery gives was allocated by HoldPages.
bool IsHeldByMachine(const void* allocation_base);

// For the few large containers that grow with a volume: each allocation takes at least a page.
template <typename T>
struct HeldAllocator {
  using value_type = T;

  HeldAllocator() = default;
  template <typename U>
  explicit(false) HeldAllocator(const HeldAllocator<U>& /*other*/) {}

  T* allocate(size_t count) { return static_cast<T*>(HoldPages(count * sizeof(T))); }
  void deallocate(T* pointer, size_t /*count*/) { ReleasePages(pointer); }

  template <typename U>
  bool operator==(const HeldAllocator<U>& /*other*/) const {
    return true;
  }
};

}  // namespace machine
