// Overwriting whole disks and byte ranges of them. A failed write does not end a wipe, but makes
// its result kFailed.
#pragma once

#include "engine/array.h"
#include "engine/context.h"
#include "engine/io/disk.h"

namespace engine {

// What the wipes below write in each pass, as they will report it, for a caller that tells it
// before they begin. Opens the disk for a moment.
NTSTATUS MeasureDisk(const wchar_t* path, DiskSize* size);
NTSTATUS MeasureRange(const wchar_t* disk_path, uint64_t length, DiskSize* size);

// Deletes the partition table, then overwrites every sector.
Result WipeDisk(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                void* user_data, bool keep_counters);

// Goes on after a disk that fails; the result is then kFailed.
Result WipeDiskList(CEraseContext& context, const kvsdk::array* disks,
                    EraseProgressCallback callback, void* user_data);

// Start and length are in bytes, and whole sectors.
Result WipeRange(CEraseContext& context, const wchar_t* disk_path, uint64_t start, uint64_t length,
                 EraseProgressCallback callback, void* user_data, bool keep_counters);

}  // namespace engine
