// The forward Rijndael cipher, with blocks as long as its key. With 16 bytes it is AES-128.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace encryption {

class Rijndael {
 public:
  static constexpr size_t kMaxLength = 32;
  // Only as many bytes count as the key has.
  using Block = std::array<uint8_t, kMaxLength>;

  Rijndael() = default;
  Rijndael(const Rijndael&) = delete;
  Rijndael& operator=(const Rijndael&) = delete;
  ~Rijndael();

  // False, and no key afterwards, unless it has 16, 24 or 32 bytes.
  bool SetKey(base::ByteSpan key);
  bool HasKey() const { return columns_ != 0; }

  // Needs a key.
  Block Encrypt(const Block& plain) const;

 private:
  template <size_t kColumns>
  Block EncryptColumns(const Block& plain) const;

  std::array<uint32_t, 128> round_keys_ = {};
  size_t columns_ = 0;
};

}  // namespace encryption
