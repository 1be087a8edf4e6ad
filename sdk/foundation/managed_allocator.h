// The process-wide pools that keep messages off the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "sdk/foundation/managed_memory.h"
#include "sdk/foundation/singleton.h"
#include "sdk/foundation/ustring.h"

namespace basement {

// The pool that belongs to `Owner`.
template <typename Owner>
class ProcessPool {
 public:
  static constexpr size_t kAlignment = 8;

  ProcessPool() { memory_.SetRegionSize(CManagedMemory::kDefaultRegionSize); }

  static ProcessPool& Instance() { return Singleton<ProcessPool, Lifetime::kLast>::Instance(); }
  static void* Allocate(size_t size) { return Instance().memory_.Allocate(size, kAlignment); }
  static void Free(void* payload) { Instance().memory_.Free(payload); }

  // An empty string whose text will live in this pool.
  static CUString NewText() { return {Allocate, Free}; }

 private:
  CManagedMemory memory_;
};

using CManagedMemoryWrapper = ProcessPool<struct QueueNodes>;

// A standard allocator on CManagedMemoryWrapper.
template <typename T>
struct CManagedAllocator {
  using value_type = T;

  CManagedAllocator() = default;
  template <typename Other>
  CManagedAllocator(const CManagedAllocator<Other>&) {}

  static constexpr size_t max_size() { return SIZE_MAX / sizeof(T); }

  T* allocate(size_t count) {
    static_assert(alignof(T) <= CManagedMemoryWrapper::kAlignment);
    if (count == 0) return nullptr;
    if (count > max_size()) {
      throw std::length_error("CManagedAllocator< T >::allocate() - Integer overflow.");
    }
    void* const memory = CManagedMemoryWrapper::Allocate(count * sizeof(T));
    if (!memory) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }

  void deallocate(T* memory, size_t /*count*/) { CManagedMemoryWrapper::Free(memory); }

  bool operator==(const CManagedAllocator&) const = default;
};

}  // namespace basement
