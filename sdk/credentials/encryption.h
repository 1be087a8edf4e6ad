// Rijndael in cipher feedback mode, keyed with the SHA-256 digest of a password or of key bytes.
#pragma once

#include "sdk/credentials/algorithm.h"
#include "sdk/credentials/rijndael.h"
#include "sdk/credentials/secret_bytes.h"

namespace encryption {

enum Result : int32_t {
  kOk = 0,
  kFailed = -1,
  kOutOfMemory = -2,
  kOutputTooSmall = -4,
  kKeyDerivationFailed = -5,
  kNullArgument = -6,
};

enum class KeyKind : uint32_t { kNotSet = 0, kBytes = 1, kPassword = 2 };

class CBaseEncryption : public basement::CNamedAlgorithm {
 public:
  // Only the first half of the password's bytes goes into the key. Stored files depend on that.
  Result SetPassword(const wchar_t* password);
  Result SetKey(const uint8_t* bytes, uint32_t length);

  // The output is as long as the input, and may be the same buffer. `length` is the output's size,
  // and afterwards the size that it needs. The vector is repeated or cut to fill a block.
  virtual Result Encrypt(const uint8_t* input, uint32_t input_length, const uint8_t* vector,
                         uint32_t vector_length, uint8_t* output, uint32_t* length) = 0;
  virtual Result Decrypt(const uint8_t* input, uint32_t input_length, const uint8_t* vector,
                         uint32_t vector_length, uint8_t* output, uint32_t* length) = 0;
  Result Encrypt(const uint8_t* input, uint32_t input_length, uint64_t vector, uint8_t* output,
                 uint32_t* length) {
    return Encrypt(input, input_length, base::BytesOf(vector).data(), sizeof vector, output,
                   length);
  }
  Result Decrypt(const uint8_t* input, uint32_t input_length, uint64_t vector, uint8_t* output,
                 uint32_t* length) {
    return Decrypt(input, input_length, base::BytesOf(vector).data(), sizeof vector, output,
                   length);
  }

  // The password with its terminator, or the key bytes; null until one is set.
  const uint8_t* GetKeyData() const { return material_.data(); }
  // In characters for a password, else in bytes.
  uint32_t GetKeyLength() const { return material_length_; }
  KeyKind GetKeyKind() const { return kind_; }

  virtual Result DeriveKey() = 0;

 protected:
  using CNamedAlgorithm::CNamedAlgorithm;

 private:
  Result SetMaterial(base::ByteSpan material, uint32_t length, KeyKind kind);

  SecretBytes material_;
  uint32_t material_length_ = 0;
  KeyKind kind_ = KeyKind::kNotSet;
};

class CAESCFBBase : public CBaseEncryption {
 public:
  // `length` is that of the key and of a block, in bytes.
  CAESCFBBase(uint32_t length, uint16_t type_id, const wchar_t* name)
      : CBaseEncryption(type_id, name), length_(length) {}

  using CBaseEncryption::Decrypt;
  using CBaseEncryption::Encrypt;
  Result Encrypt(const uint8_t* input, uint32_t input_length, const uint8_t* vector,
                 uint32_t vector_length, uint8_t* output, uint32_t* length) override;
  Result Decrypt(const uint8_t* input, uint32_t input_length, const uint8_t* vector,
                 uint32_t vector_length, uint8_t* output, uint32_t* length) override;
  Result DeriveKey() override;

 private:
  enum class Direction { kEncrypt, kDecrypt };

  Result Run(Direction direction, const uint8_t* input, uint32_t input_length,
             const uint8_t* vector, uint32_t vector_length, uint8_t* output,
             uint32_t* length) const;

  uint32_t length_;
  Rijndael cipher_;
};

class CAESCFB128 : public CAESCFBBase {
 public:
  static constexpr uint16_t kTypeId = 0xAE51;

  CAESCFB128() : CAESCFBBase(16, kTypeId, L"AES 128") {}
};

class CAESCFB192 : public CAESCFBBase {
 public:
  static constexpr uint16_t kTypeId = 0xAE52;

  CAESCFB192() : CAESCFBBase(24, kTypeId, L"AES 192") {}
};

class CAESCFB256 : public CAESCFBBase {
 public:
  static constexpr uint16_t kTypeId = 0xAE53;

  CAESCFB256() : CAESCFBBase(32, kTypeId, L"AES 256") {}
};

}  // namespace encryption
