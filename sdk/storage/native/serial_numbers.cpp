#include "sdk/storage/native/serial_numbers.h"

#include <optional>

namespace windows_system {
namespace {

constexpr uint32_t kMakerMark = 0x56264B;  // "K&V"

std::optional<TIME_FIELDS> Now() {
  LARGE_INTEGER time{};
  if (!NT_SUCCESS(NtQuerySystemTime(&time))) return std::nullopt;
  TIME_FIELDS fields{};
  RtlTimeToTimeFields(&time, &fields);
  return fields;
}

}  // namespace

uint32_t MakeVolumeSerialNumber(const TIME_FIELDS& time) {
  const uint16_t high = MAKEWORD(time.Day, time.Month) + MAKEWORD(time.Milliseconds, time.Second);
  const uint16_t low = MAKEWORD(time.Minute, time.Hour) + time.Year;
  return uint32_t{high} << 16 | low;
}

uint32_t MakeVolumeSerialNumber() {
  const auto now = Now();
  return now ? MakeVolumeSerialNumber(*now) : 0;
}

uint64_t MakeTimeStampedId(uint8_t tag) {
  const auto now = Now();
  if (!now) return 0;
  return uint64_t{MakeVolumeSerialNumber(*now)} << 32 | uint32_t{tag} << 24 | kMakerMark;
}

}  // namespace windows_system
