#include "sdk/credentials/encryption.h"

#include <utility>

#include "sdk/credentials/checksum.h"
#include "sdk/foundation/error_information.h"

namespace encryption {
namespace {

constexpr uint16_t kSourceFile = 2;
constexpr basement::ErrorSource kErrors{basement::ModuleId::kEncryption, kSourceFile};

Result RefuseNull() {
  kErrors.InvalidParameter();
  return kNullArgument;
}

}  // namespace

Result CBaseEncryption::SetPassword(const wchar_t* password) {
  if (password == nullptr) return RefuseNull();
  const size_t length = wcslen(password);
  return SetMaterial(BytesOfText({password, length + 1}), length, KeyKind::kPassword);
}

Result CBaseEncryption::SetKey(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) return RefuseNull();
  return SetMaterial({bytes, length}, length, KeyKind::kBytes);
}

Result CBaseEncryption::SetMaterial(base::ByteSpan material, uint32_t length, KeyKind kind) {
  try {
    material_ = SecretBytes(material.begin(), material.end());
  } catch (const std::bad_alloc&) {
    kErrors.OutOfMemory();
    return kOutOfMemory;
  }
  material_length_ = length;
  kind_ = kind;
  return DeriveKey();
}

Result CAESCFBBase::DeriveKey() {
  auto digest = checksum::CSHA2CS256::Of({GetKeyData(), GetKeyLength()});
  const bool keyed = length_ <= digest.size() && cipher_.SetKey({digest.data(), length_});
  SecureZeroMemory(digest.data(), digest.size());
  return keyed ? kOk : kKeyDerivationFailed;
}

Result CAESCFBBase::Encrypt(const uint8_t* input, uint32_t input_length, const uint8_t* vector,
                            uint32_t vector_length, uint8_t* output, uint32_t* length) {
  return Run(Direction::kEncrypt, input, input_length, vector, vector_length, output, length);
}

Result CAESCFBBase::Decrypt(const uint8_t* input, uint32_t input_length, const uint8_t* vector,
                            uint32_t vector_length, uint8_t* output, uint32_t* length) {
  return Run(Direction::kDecrypt, input, input_length, vector, vector_length, output, length);
}

Result CAESCFBBase::Run(Direction direction, const uint8_t* input, uint32_t input_length,
                        const uint8_t* vector, uint32_t vector_length, uint8_t* output,
                        uint32_t* length) const {
  if (input == nullptr || length == nullptr) return kFailed;
  if (input_length == 0) {
    *length = 0;
    return kOk;
  }
  if (vector == nullptr || vector_length == 0) return kFailed;
  const uint32_t capacity = std::exchange(*length, input_length);
  if (capacity < input_length || output == nullptr) return kOutputTooSmall;
  if (!cipher_.HasKey()) return kFailed;

  Rijndael::Block feedback{};
  Rijndael::Block key_stream{};
  for (uint32_t i = 0; i < length_; ++i) feedback[i] = vector[i % vector_length];
  for (uint32_t i = 0; i < input_length; ++i) {
    const uint32_t place = i % length_;
    if (place == 0) key_stream = cipher_.Encrypt(feedback);
    const uint8_t byte = input[i];
    output[i] = byte ^ key_stream[place];
    feedback[place] = direction == Direction::kEncrypt ? output[i] : byte;
  }
  return kOk;
}

}  // namespace encryption
