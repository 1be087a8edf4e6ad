// Bounds-checked access to bytes that came from a disk, a file, a section or a service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace base {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

template <typename T>
concept Plain = std::is_trivially_copyable_v<T>;

inline ByteSpan AsBytes(const void* data, size_t size) {
  return {static_cast<const uint8_t*>(data), size};
}

template <Plain T>
ByteSpan BytesOf(const T& value) {
  return AsBytes(&value, sizeof value);
}

// Whether `length` bytes at `offset` lie within `size` bytes. No sum can overflow.
constexpr bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Reads little-endian values at a cursor or at given offsets, at any alignment. A read that does
// not fit gives zeros or nothing and turns ok() false for good, so a parser reads a whole record
// and asks once.
class ByteReader {
 public:
  explicit ByteReader(ByteSpan bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  size_t size() const { return bytes_.size(); }
  size_t position() const { return position_; }
  size_t remaining() const { return size() - position_; }

  ByteSpan BytesAt(uint64_t offset, uint64_t length) {
    if (!Check(offset, length)) return {};
    return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  }

  template <Plain T>
  T At(uint64_t offset) {
    return Decode<T>(BytesAt(offset, sizeof(T)));
  }

  // UTF-16 text of exactly `length` bytes.
  std::wstring TextAt(uint64_t offset, uint64_t length) {
    return DecodeText(BytesAt(offset, length));
  }

  // UTF-16 text up to its terminator or the end of the bytes, whichever comes first.
  std::wstring TerminatedTextAt(uint64_t offset) {
    std::wstring text;
    if (!Check(offset, 0)) return text;
    for (; Fits(offset, sizeof(wchar_t), size()) && At<wchar_t>(offset) != L'\0';
         offset += sizeof(wchar_t)) {
      text += At<wchar_t>(offset);
    }
    return text;
  }

  ByteSpan ReadBytes(uint64_t length) {
    const ByteSpan bytes = BytesAt(position_, length);
    position_ += bytes.size();
    return bytes;
  }

  template <Plain T>
  T Read() {
    return Decode<T>(ReadBytes(sizeof(T)));
  }

  std::wstring ReadText(uint64_t length) { return DecodeText(ReadBytes(length)); }

  void Skip(uint64_t length) { ReadBytes(length); }

  void Seek(uint64_t offset) {
    if (Check(offset, 0)) position_ = static_cast<size_t>(offset);
  }

 private:
  bool Check(uint64_t offset, uint64_t length) {
    const bool fits = Fits(offset, length, size());
    ok_ = ok_ && fits;
    return fits;
  }

  template <Plain T>
  static T Decode(ByteSpan bytes) {
    T value{};
    if (!bytes.empty()) std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }

  static std::wstring DecodeText(ByteSpan bytes) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
  }

  ByteSpan bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

// Writes a value at an offset. False, with nothing written, when it does not fit.
template <Plain T>
bool Store(MutableByteSpan bytes, uint64_t offset, const T& value) {
  if (!Fits(offset, sizeof value, bytes.size())) return false;
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return true;
}

inline void Append(Bytes& bytes, ByteSpan more) {
  if (more.empty()) return;
  const size_t end = bytes.size();
  bytes.resize(end + more.size());
  std::memcpy(bytes.data() + end, more.data(), more.size());
}

}  // namespace base
