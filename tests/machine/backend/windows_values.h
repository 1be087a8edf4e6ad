// The values of Windows that the back end answers with.
#pragma once

#include <cstdint>

#include "tests/machine/protocol/services.h"

namespace machine::backend {

using namespace protocol;

enum class Status : uint32_t {
  kInvalidParameter = 0xC000000D,
  kInvalidDeviceRequest = 0xC0000010,
  kAlreadyCommitted = 0xC0000021,
  kDiskCorrupt = 0xC0000032,
  kNameNotFound = 0xC0000034,
  kNameCollision = 0xC0000035,
  kDiskFull = 0xC000007F,
  kInvalidVolumeLabel = 0xC0000086,
  kFileInvalid = 0xC0000098,
  kDeviceDataError = 0xC000009C,
  kDirectoryNotEmpty = 0xC0000101,
  kFileCorrupt = 0xC0000102,
  kIoDeviceError = 0xC0000185,
  kCannotMake = 0xC00002EA,
};

// The cast keeps the bits, so these values, with their top bit set, are negative in the Refusal.
[[noreturn]] inline void Refuse(Status status) { throw Refusal{static_cast<int32_t>(status)}; }

inline constexpr uint32_t kAttributeDirectory = 0x10;
// Read-only, hidden, system, archive, temporary, offline and not indexed.
inline constexpr uint32_t kSettableAttributes = 0x3127;

// 4097 in units of 4096 gives 2, and 0 gives 0. The unit must not be 0, and value + unit - 1 must
// fit in 64 bits.
constexpr uint64_t DivideRoundingUp(uint64_t value, uint64_t unit) {
  return (value + unit - 1) / unit;
}

// 4097 in units of 4096 becomes 8192, while 8192 stays as it is.
constexpr uint64_t RoundUp(uint64_t value, uint64_t unit) {
  return DivideRoundingUp(value, unit) * unit;
}

}  // namespace machine::backend
