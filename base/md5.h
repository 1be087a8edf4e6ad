// MD5 (RFC 1321). Nothing here calls Windows.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace base {

class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;
  static constexpr size_t kBlockSize = 64;
  static constexpr std::array<uint32_t, 4> kInitialState = {0x67452301, 0xefcdab89, 0x98badcfe,
                                                            0x10325476};

  static Digest Of(ByteSpan data);

  void Update(ByteSpan data);
  // Pads the message and gives its digest. The object is used up afterwards.
  Digest Final();

  // Mixes one block into the state. A Word is uint32_t, or a vector of them that hashes one
  // message in each lane.
  template <typename Word>
  [[gnu::always_inline]] static inline void Compress(Word (&state)[4], const Word (&block)[16]);

 private:
  void CompressBuffer();

  uint64_t bit_count_ = 0;
  uint32_t state_[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
  uint8_t buffer_[kBlockSize] = {};
};

template <typename Word>
inline void Md5::Compress(Word (&state)[4], const Word (&block)[16]) {
  static constexpr uint32_t kSines[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static constexpr int kShifts[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

  Word a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
  for (int step = 0; step < 64; ++step) {
    Word sum = a + kSines[step];
    if (step < 16) {
      sum += (d ^ (b & (c ^ d))) + block[step];
    } else if (step < 32) {
      sum += (c ^ (d & (b ^ c))) + block[(5 * step + 1) % 16];
    } else if (step < 48) {
      sum += (b ^ c ^ d) + block[(3 * step + 5) % 16];
    } else {
      sum += (c ^ (b | ~d)) + block[7 * step % 16];
    }
    const int shift = kShifts[step / 16][step % 4];
    a = d;
    d = c;
    c = b;
    b += (sum << shift) | (sum >> (32 - shift));
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace base
