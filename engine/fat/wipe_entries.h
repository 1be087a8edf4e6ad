#pragma once

#include <cstdint>

#include "engine/fat/fat_volume.h"

namespace engine {

// `seen` counts the entries that hold anything, `handled` the unused ones among them. False stops.
using FatEntryCallback = bool (*)(void* user_data, NTSTATUS status, uint32_t handled,
                                  uint32_t seen);

// Overwrites every unused entry of the volume that still holds something: a deleted one with 0xE5,
// and from a folder's end marker on with zeros, so that the folder still ends there. With
// `count_callback` they are only counted, and reported to it.
//
// Nothing is written before all chains have been found sound. A sector that cannot be rewritten is
// reported and the walk goes on; the first such status is then the result. STATUS_CANCELLED after a
// stop, STATUS_INVALID_PARAMETER without a mounted volume or a callback.
NTSTATUS WipeFatEntries(CFatVolume& volume, FatEntryCallback callback, void* user_data,
                        FatEntryCallback count_callback = nullptr);

}  // namespace engine
