// SHA-256 (FIPS 180-2).
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace checksum {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  void Update(base::ByteSpan data);
  // Pads the message and gives its digest. The object is used up afterwards.
  Digest Final();
  // Mixes the block buffer into the state.
  void Transform();

 private:
  static constexpr size_t kBlockSize = 64;

  uint64_t byte_count_ = 0;
  std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, kBlockSize> block_ = {};
};

}  // namespace checksum
