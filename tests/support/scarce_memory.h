// Makes `new` fail on request. This replaces the program's `new` and `delete`, so only one source
// of a program includes it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/nt.h"

namespace test {

// While it lives, this thread gets so many allocations and no more.
class ScarceMemory {
 public:
  explicit ScarceMemory(int allocations) : allowance_(allocations) {
    thread_ = GetCurrentThreadId();
    current_ = this;
  }
  ScarceMemory(const ScarceMemory&) = delete;
  ScarceMemory& operator=(const ScarceMemory&) = delete;
  ~ScarceMemory() { current_ = nullptr; }

  bool RanOut() const { return allowance_ < 0; }
  // The allocations less the releases.
  int outstanding() const { return outstanding_; }

  static void CountAllocation() {
    if (thread_ != GetCurrentThreadId() || current_ == nullptr) return;
    if (current_->allowance_-- <= 0) throw std::bad_alloc();
    ++current_->outstanding_;
  }
  static void CountRelease() {
    if (thread_ == GetCurrentThreadId() && current_ != nullptr) --current_->outstanding_;
  }

 private:
  static inline std::atomic<DWORD> thread_ = 0;
  static inline ScarceMemory* current_ = nullptr;
  int allowance_;
  int outstanding_ = 0;
};

}  // namespace test

// NOLINTBEGIN(misc-definitions-in-headers): a replacement must not be inline.
[[gnu::noinline]] void* operator new(size_t size) {
  test::ScarceMemory::CountAllocation();
  if (void* const memory = std::malloc(size)) return memory;
  throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept {
  if (memory != nullptr) test::ScarceMemory::CountRelease();
  std::free(memory);
}

void operator delete(void* memory, size_t) noexcept { operator delete(memory); }
// NOLINTEND(misc-definitions-in-headers)
