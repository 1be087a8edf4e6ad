#pragma once

#include <cstdint>

namespace storage {

// The bytes of a disk from `start` up to, but without, `end`.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;

  bool empty() const { return end <= start; }
  uint64_t length() const { return empty() ? 0 : end - start; }
  bool Contains(uint64_t offset) const { return start <= offset && offset < end; }
  bool Overlaps(const ByteRange& other) const {
    return !empty() && !other.empty() && start < other.end && other.start < end;
  }
  bool operator==(const ByteRange&) const = default;
};

// A range that would end beyond the largest offset ends there.
constexpr ByteRange RangeAt(uint64_t start, uint64_t length) {
  return {start, length > UINT64_MAX - start ? UINT64_MAX : start + length};
}

}  // namespace storage
