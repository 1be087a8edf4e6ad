#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/handle.h"

namespace base {

// Committed, zeroed read-write pages: aligned as unbuffered I/O needs it.
class Pages {
 public:
  Pages() = default;
  // The object is false when there is not enough memory, or the size is 0.
  explicit Pages(size_t size) {
    SIZE_T rounded = size;
    void* address = nullptr;
    if (NT_SUCCESS(NtAllocateVirtualMemory(NtCurrentProcess(), &address, 0, &rounded, MEM_COMMIT,
                                           PAGE_READWRITE))) {
      address_.reset(address);
      size_ = size;
    }
  }

  explicit operator bool() const { return static_cast<bool>(address_); }
  uint8_t* data() const { return static_cast<uint8_t*>(address_.get()); }
  size_t size() const { return address_ ? size_ : 0; }
  std::span<uint8_t> bytes() const { return {data(), size()}; }

 private:
  static void Free(void* address) {
    SIZE_T whole_region = 0;
    NtFreeVirtualMemory(NtCurrentProcess(), &address, &whole_region, MEM_RELEASE);
  }

  UniqueResource<void*, Free> address_;
  size_t size_ = 0;
};

}  // namespace base
