// The three pools that all threads share, and the ways to live in them.
#pragma once

#include <cstddef>
#include <new>

#include "engine/containers/block_pool.h"

namespace engine {

inline constexpr uint32_t kIndexNodeSize = 28;
inline constexpr uint32_t kListNodeSize = 48;  // extents and cache blocks
inline constexpr uint32_t kFsObjectSize = 160;

template <uint32_t kBlockSize>
inline CBlockPool shared_pool{kBlockSize};

// The base of a class whose objects come from the shared pool of that size.
template <uint32_t kBlockSize>
struct Pooled {
  static void* operator new(size_t size) {
    void* const block = size <= kBlockSize ? shared_pool<kBlockSize>.Allocate() : nullptr;
    if (!block) throw std::bad_alloc();
    return block;
  }
  static void operator delete(void* block) { shared_pool<kBlockSize>.Free(block); }
};

template <typename Node>
struct IndexNodeAllocator {
  using value_type = Node;

  Node* allocate(size_t count) {
    static_assert(sizeof(Node) <= kIndexNodeSize && kIndexNodeSize % alignof(Node) == 0);
    return static_cast<Node*>(Pooled<kIndexNodeSize>::operator new(count * sizeof(Node)));
  }
  void deallocate(Node* node, size_t) { Pooled<kIndexNodeSize>::operator delete(node); }
};

}  // namespace engine
