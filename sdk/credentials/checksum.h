// Message digests behind one interface.
#pragma once

#include "base/md5.h"
#include "sdk/credentials/algorithm.h"
#include "sdk/credentials/sha256.h"

namespace checksum {

class CBaseCheckSum : public basement::CNamedAlgorithm {
 public:
  // `length` is the output's size, and afterwards the digest's. False, with the output zeroed, when
  // that is too small.
  bool GetDigest(uint8_t* output, uint32_t* length, base::ByteSpan data) const;
  // In lower-case hexadecimal. The caller frees the text with RtlFreeUnicodeString.
  NTSTATUS GetDigestText(UNICODE_STRING* text, base::ByteSpan data) const;
  NTSTATUS GetDigestString(basement::CUString* text, base::ByteSpan data) const;
  virtual uint32_t GetDigestLength() const = 0;

 protected:
  using CNamedAlgorithm::CNamedAlgorithm;

 private:
  // The output has room for the digest.
  virtual void Compute(uint8_t* output, base::ByteSpan data) const = 0;
};

template <typename Hash>
class CCheckSum : public CBaseCheckSum {
 public:
  using Context = Hash;
  using Digest = typename Hash::Digest;

  uint32_t GetDigestLength() const override { return sizeof(Digest); }

  static Digest Of(base::ByteSpan data) {
    Context context;
    Update(data, &context);
    return context.Final();
  }

  // For a message that comes in pieces.
  static void Init(Context* context) { *context = {}; }
  static void Update(base::ByteSpan data, Context* context) { context->Update(data); }
  static void Final(Digest* output, Context* context) { *output = context->Final(); }

 protected:
  using CBaseCheckSum::CBaseCheckSum;

 private:
  void Compute(uint8_t* output, base::ByteSpan data) const override {
    std::memcpy(output, Of(data).data(), sizeof(Digest));
  }
};

class CMD5CS : public CCheckSum<base::Md5> {
 public:
  static constexpr uint16_t kTypeId = 1;

  CMD5CS() : CCheckSum(kTypeId, L"MD5") {}
};

class CSHA2CS256 : public CCheckSum<Sha256> {
 public:
  static constexpr uint16_t kTypeId = 3;

  CSHA2CS256() : CCheckSum(kTypeId, L"SHA2 256") {}

  static void Transform(Context* context) { context->Transform(); }
};

}  // namespace checksum
