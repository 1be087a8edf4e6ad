// Numbers for new volumes and disks, made from the time. 0 when the time cannot be read.
#pragma once

#include <cstdint>

#include "base/nt.h"

namespace windows_system {

uint32_t MakeVolumeSerialNumber();
uint32_t MakeVolumeSerialNumber(const TIME_FIELDS& time);

// The serial number in the high half; the tag and the maker's mark in the low one.
uint64_t MakeTimeStampedId(uint8_t tag);

}  // namespace windows_system
