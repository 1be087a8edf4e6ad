#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "sdk/foundation/ustring.h"

namespace encryption {

template <typename T>
struct WipingAllocator {
  using value_type = T;

  T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* memory, size_t count) {
    SecureZeroMemory(memory, count * sizeof(T));
    std::allocator<T>().deallocate(memory, count);
  }
  bool operator==(const WipingAllocator&) const = default;
};

// For keys and passwords: the memory is wiped when it is given back.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// The text's UTF-16LE bytes, without terminator.
inline base::ByteSpan BytesOfText(std::wstring_view text) {
  return base::AsBytes(text.data(), text.size() * sizeof(wchar_t));
}

// The way back, up to the first NUL.
inline basement::CUString TextOfBytes(base::ByteSpan bytes) {
  std::vector<wchar_t, WipingAllocator<wchar_t>> text(bytes.size() / sizeof(wchar_t) + 1);
  std::copy_n(bytes.data(), (text.size() - 1) * sizeof(wchar_t),
              reinterpret_cast<uint8_t*>(text.data()));
  return text.data();
}

}  // namespace encryption
