// The directory entries that deleted files leave on a FAT volume. A volume's path may end with a
// backslash. Neither operation needs passes.
#pragma once

#include "engine/context.h"

namespace engine {

// Overwrites the unused entries of every folder, once. With `lock` the volume is locked first,
// which may ask the retry callback, and dismounted before the unlock; a refusal gives kLockRefused
// unless `force` is set. A damaged
// volume gives kOpenFailed before anything is written. A failed write does not end the wipe, but
// makes its result kFailed.
Result WipeFreeFatEntries(CEraseContext& context, const wchar_t* path, bool lock,
                          EraseProgressCallback callback, void* user_data, bool force,
                          bool keep_counters);

// Reports the entries that a wipe would overwrite as items done, of all entries. kOk or
// kOpenFailed; after a stop the latter, with STATUS_CANCELLED.
Result CountFatEntries(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                       void* user_data);

}  // namespace engine
