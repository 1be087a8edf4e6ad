#include "sdk/credentials/sha256.h"

#include <bit>

namespace checksum {
namespace {

using std::rotr;

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::array<uint32_t, 64> Schedule(base::ByteSpan block) {
  std::array<uint32_t, 64> words;
  base::ByteReader reader{block};
  for (size_t i = 0; i < 16; ++i) words[i] = __builtin_bswap32(reader.Read<uint32_t>());
  for (size_t i = 16; i < words.size(); ++i) {
    const uint32_t early = words[i - 15];
    const uint32_t late = words[i - 2];
    words[i] = words[i - 16] + (rotr(early, 7) ^ rotr(early, 18) ^ (early >> 3)) + words[i - 7] +
               (rotr(late, 17) ^ rotr(late, 19) ^ (late >> 10));
  }
  return words;
}

}  // namespace

void Sha256::Update(base::ByteSpan data) {
  for (const uint8_t byte : data) {
    block_[byte_count_++ % kBlockSize] = byte;
    if (byte_count_ % kBlockSize == 0) Transform();
  }
}

Sha256::Digest Sha256::Final() {
  static constexpr uint8_t kPadding[kBlockSize] = {0x80};
  const uint64_t big_endian_bits = __builtin_bswap64(byte_count_ * 8);
  const size_t used_with_length = (byte_count_ + sizeof big_endian_bits) % kBlockSize;
  Update({kPadding, kBlockSize - used_with_length});
  Update(base::BytesOf(big_endian_bits));

  for (uint32_t& word : state_) word = __builtin_bswap32(word);
  return std::bit_cast<Digest>(state_);
}

void Sha256::Transform() {
  const auto words = Schedule(block_);
  auto working = state_;
  for (size_t i = 0; i < words.size(); ++i) {
    const auto [a, b, c, d, e, f, g, h] = working;
    const uint32_t first = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                           kRoundConstants[i] + words[i];
    const uint32_t second =
        (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    working = {first + second, a, b, c, d + first, e, f, g};
  }
  for (size_t i = 0; i < state_.size(); ++i) state_[i] += working[i];
}

}  // namespace checksum
