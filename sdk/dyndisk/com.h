// Owners of what a COM service hands out.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/nt.h"

#include <objbase.h>

namespace storage {

// Owns one reference to an interface.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference that the caller holds.
  explicit ComPtr(Interface* owned) : pointer_(owned) {}
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { reset(); }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  Interface& operator*() const { return *pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // The variable itself, for a marshaller that exchanges the reference in it.
  Interface** address() { return &pointer_; }

  // Releases what is held and gives the address for a call that returns a new reference.
  Interface** put() {
    reset();
    return &pointer_;
  }

  void reset() {
    if (Interface* const old = std::exchange(pointer_, nullptr)) old->Release();
  }

 private:
  Interface* pointer_ = nullptr;
};

// Owns a block of the task allocator: one T or an array of them. What the elements point to is not
// freed with it.
template <typename T>
class TaskMemory {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  TaskMemory() = default;
  explicit TaskMemory(T* owned) : block_(owned) {}
  TaskMemory(TaskMemory&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  TaskMemory& operator=(TaskMemory&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~TaskMemory() { reset(); }

  // `count` zeroed elements. The object is false when there is not enough memory.
  static TaskMemory Allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return {};
    TaskMemory memory{static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)))};
    if (memory) std::uninitialized_value_construct_n(memory.get(), count);
    return memory;
  }

  T* get() const { return block_; }
  T& operator[](size_t index) const { return block_[index]; }
  explicit operator bool() const { return block_ != nullptr; }

  // Frees what is held and gives the address for a call that returns a new block.
  T** put() {
    reset();
    return &block_;
  }

  void reset() {
    if (T* const old = std::exchange(block_, nullptr)) CoTaskMemFree(old);
  }

 private:
  T* block_ = nullptr;
};

using TaskText = TaskMemory<wchar_t>;

// A terminated copy of the text. The result is false when there is not enough memory.
inline TaskText CopyToTaskMemory(std::wstring_view text) {
  TaskText copy = TaskText::Allocate(text.size() + 1);
  if (copy) text.copy(copy.get(), text.size());
  return copy;
}

}  // namespace storage
