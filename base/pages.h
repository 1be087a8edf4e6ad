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
    const NTSTATUS status = NtAllocateVirtualMemory(NtCurrentProcess(), &address, 0, &rounded,
                                                    MEM_COMMIT, PAGE_READWRITE);
    if (NT_SUCCESS(status) && address) {
      address_.reset(address);
      size_ = size;
    }
    // Some answers to an absurd size count as a success, yet give nothing.
    status_ = !NT_SUCCESS(status) ? status : address ? STATUS_SUCCESS : STATUS_NO_MEMORY;
  }

  explicit operator bool() const { return static_cast<bool>(address_); }
  // Why the object is false: what Windows answered.
  NTSTATUS status() const { return status_; }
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
  NTSTATUS status_ = STATUS_NO_MEMORY;
};

}  // namespace base
