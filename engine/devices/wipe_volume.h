// Overwriting whole volumes.
#pragma once

#include "engine/array.h"
#include "engine/context.h"
#include "engine/io/disk.h"

namespace engine {

// What WipeVolume writes in each pass, as it will report it, for a caller that tells it before the
// wipe begins. Opens the volume for a moment.
NTSTATUS MeasureVolume(const wchar_t* path, DiskSize* size);

// With `lock` the volume is locked first, which may ask the retry callback, and a locked volume is
// dismounted before the unlock; a refusal gives kLockRefused unless `force` is set. With
// `keep_counters` the caller's operation and item total stay. A failed write does not end the wipe,
// but makes its result kFailed.
Result WipeVolume(CEraseContext& context, const wchar_t* path, bool lock,
                  EraseProgressCallback callback, void* user_data, bool force, bool keep_counters);

// A volume that fails is reported, with a Windows error as the status. A stop there gives that
// volume's result; otherwise the others go on and the result is kFailed.
Result WipeVolumeList(CEraseContext& context, const kvsdk::array* volumes, bool lock,
                      EraseProgressCallback callback, void* user_data, bool force);

}  // namespace engine
