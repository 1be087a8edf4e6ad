// The sector sizes that disks have.
#pragma once

#include <bit>
#include <cstdint>

namespace engine {

inline constexpr uint32_t kSmallestSector = 512;
// Also a whole number of sectors on any disk, which is what an unbuffered handle demands.
inline constexpr uint32_t kLargestSector = 4096;

constexpr bool IsSectorSize(uint32_t size) {
  return std::has_single_bit(size) && size >= kSmallestSector && size <= kLargestSector;
}

}  // namespace engine
