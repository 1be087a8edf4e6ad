// A column of the state is one word, with row 0 in its lowest byte.
#include "sdk/credentials/rijndael.h"

#include <bit>

#include "base/nt.h"

namespace encryption {
namespace {

constexpr size_t kRows = 4;

constexpr size_t Rounds(size_t columns) { return columns + 6; }

// Multiplies by x in the cipher's field.
constexpr uint8_t Double(uint8_t value) { return (value << 1) ^ (value & 0x80 ? 0x1B : 0); }

// The affine map of each byte's inverse. The powers of x + 1 run through the whole field, and the
// inverse of the n-th is the (255 - n)-th.
constexpr auto kSubstitution = [] {
  std::array<uint8_t, 256> powers{1};
  for (size_t n = 1; n < powers.size(); ++n) powers[n] = powers[n - 1] ^ Double(powers[n - 1]);
  constexpr uint8_t kOffset = 0x63;
  std::array<uint8_t, 256> box{kOffset};
  for (size_t n = 0; n < 255; ++n) {
    const uint8_t inverse = powers[255 - n];
    box[powers[n]] = kOffset ^ inverse ^ std::rotl(inverse, 1) ^ std::rotl(inverse, 2) ^
                     std::rotl(inverse, 3) ^ std::rotl(inverse, 4);
  }
  return box;
}();

// For each row, what a byte adds to its column in a round.
using RoundTables = std::array<std::array<uint32_t, 256>, kRows>;

constexpr RoundTables MakeRoundTables(bool mix_columns) {
  RoundTables tables{};
  for (size_t byte = 0; byte < 256; ++byte) {
    const uint32_t once = kSubstitution[byte];
    const uint32_t twice = Double(once);
    const uint32_t column =
        mix_columns ? twice | once << 8 | once << 16 | (twice ^ once) << 24 : once;
    for (size_t row = 0; row < kRows; ++row) tables[row][byte] = std::rotl(column, 8 * row);
  }
  return tables;
}

constexpr RoundTables kInnerRound = MakeRoundTables(true);
constexpr RoundTables kLastRound = MakeRoundTables(false);

constexpr uint8_t Row(uint32_t column, size_t row) { return column >> (8 * row); }

uint32_t Substitute(uint32_t column) {
  uint32_t result = 0;
  for (size_t row = 0; row < kRows; ++row) result |= kLastRound[row][Row(column, row)];
  return result;
}

template <size_t kColumns>
std::array<uint32_t, kColumns> Round(const std::array<uint32_t, kColumns>& state,
                                     const RoundTables& tables, const uint32_t* key) {
  constexpr size_t kShifts[kRows] = {0, 1, kColumns == 8 ? 3 : 2, kColumns == 8 ? 4 : 3};
  std::array<uint32_t, kColumns> next;
#pragma GCC unroll 8
  for (size_t column = 0; column < kColumns; ++column) {
    next[column] = key[column];
#pragma GCC unroll 4
    for (size_t row = 0; row < kRows; ++row) {
      next[column] ^= tables[row][Row(state[(column + kShifts[row]) % kColumns], row)];
    }
  }
  return next;
}

}  // namespace

Rijndael::~Rijndael() { SecureZeroMemory(round_keys_.data(), sizeof round_keys_); }

bool Rijndael::SetKey(base::ByteSpan key) {
  columns_ = 0;
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return false;
  columns_ = key.size() / kRows;

  std::memcpy(round_keys_.data(), key.data(), key.size());
  uint8_t round_constant = 1;
  for (size_t i = columns_; i < columns_ * (Rounds(columns_) + 1); ++i) {
    uint32_t word = round_keys_[i - 1];
    if (i % columns_ == 0) {
      word = Substitute(std::rotr(word, 8)) ^ round_constant;
      round_constant = Double(round_constant);
    } else if (columns_ == 8 && i % columns_ == 4) {
      word = Substitute(word);
    }
    round_keys_[i] = round_keys_[i - columns_] ^ word;
  }
  return true;
}

Rijndael::Block Rijndael::Encrypt(const Block& plain) const {
  if (columns_ == 4) return EncryptColumns<4>(plain);
  return columns_ == 6 ? EncryptColumns<6>(plain) : EncryptColumns<8>(plain);
}

template <size_t kColumns>
Rijndael::Block Rijndael::EncryptColumns(const Block& plain) const {
  constexpr size_t kRounds = Rounds(kColumns);
  std::array<uint32_t, kColumns> state;
  std::memcpy(state.data(), plain.data(), sizeof state);
  for (size_t column = 0; column < kColumns; ++column) state[column] ^= round_keys_[column];
#pragma GCC unroll 14
  for (size_t round = 1; round <= kRounds; ++round) {
    state =
        Round(state, round < kRounds ? kInnerRound : kLastRound, &round_keys_[round * kColumns]);
  }
  Block cipher{};
  std::memcpy(cipher.data(), state.data(), sizeof state);
  return cipher;
}

}  // namespace encryption
