// The system's LZNT1 compression.
#pragma once

#include "base/pages.h"
#include "sdk/credentials/algorithm.h"

namespace compression {

enum Result : int32_t {
  kOk = 0,
  kFailed = -1,
  kNotSmaller = -3,  // The output is complete all the same.
  kNotReady = -9,
  kUnexpectedLength = -10,
  kAllZeros = -11,  // There is no output.
  kNullArgument = -12,
};

inline constexpr int32_t kCompressionFailed = 301;
inline constexpr int32_t kDecompressionFailed = 302;

// `length` is the destination's size, and afterwards the length of the output.
class CBaseCompression : public basement::CNamedAlgorithm {
 public:
  virtual Result Compress(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                          uint32_t* length) = 0;
  // An expected length of 0 accepts any.
  virtual Result Decompress(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                            uint32_t* length, uint32_t expected_length) = 0;

 protected:
  using CNamedAlgorithm::CNamedAlgorithm;
};

class CNativeCompression : public CBaseCompression {
 public:
  static constexpr uint16_t kStandardTypeId = 1;
  static constexpr uint16_t kMaximumTypeId = 2;

  // With any other type id the object is never ready.
  CNativeCompression(uint16_t type_id, const wchar_t* name);

  Result Compress(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                  uint32_t* length) override;
  Result Decompress(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                    uint32_t* length, uint32_t expected_length) override;

 private:
  USHORT format_;
  base::Pages work_space_;
};

class CLZNT1Standard : public CNativeCompression {
 public:
  CLZNT1Standard() : CNativeCompression(kStandardTypeId, L"LZNT1 standard") {}
};

class CLZNT1Maximum : public CNativeCompression {
 public:
  CLZNT1Maximum() : CNativeCompression(kMaximumTypeId, L"LZNT1 maximum") {}
};

}  // namespace compression
