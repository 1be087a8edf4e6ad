#include "engine/ntfs/data_runs.h"

#include <climits>

namespace engine {

std::optional<DataRun> DataRunReader::Next() {
  const auto header = pairs_.Read<uint8_t>();
  complete_ = header == 0 && pairs_.ok();
  const uint32_t length_size = header & 0x0F;
  const uint32_t offset_size = header >> 4;
  if (length_size == 0 || length_size > sizeof vcn_ || offset_size > sizeof lcn_) {
    return std::nullopt;
  }

  DataRun run{.vcn = static_cast<uint64_t>(vcn_), .length = ReadUnsigned(length_size), .lcn = {}};
  if (run.length == 0 || __builtin_add_overflow(vcn_, run.length, &vcn_)) return std::nullopt;
  if (offset_size != 0) {
    if (__builtin_add_overflow(lcn_, ReadSigned(offset_size), &lcn_) || lcn_ < 0) {
      return std::nullopt;
    }
    run.lcn = lcn_;
  }
  return pairs_.ok() ? std::optional{run} : std::nullopt;
}

uint64_t DataRunReader::ReadUnsigned(uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= uint64_t{pairs_.Read<uint8_t>()} << (i * CHAR_BIT);
  return value;
}

int64_t DataRunReader::ReadSigned(uint32_t size) {
  const uint32_t spare_bits = (sizeof(int64_t) - size) * CHAR_BIT;
  return static_cast<int64_t>(ReadUnsigned(size) << spare_bits) >> spare_bits;
}

}  // namespace engine
