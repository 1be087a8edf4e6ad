// The directory entries that deleted files leave on a FAT volume. A volume's path may end with a
// backslash. Neither operation needs passes.
#pragma once

#include "engine/context.h"

namespace engine {

// Overwrites the unused entries of every folder, once, while the volume is locked; it is dismounted
// before the unlock. A refused lock asks the retry callback, unless `force` is set. Without the
// lock (not wanted, forced, or the callback's choice) nothing is written, and the result is
// kLockRefused with STATUS_ACCESS_DENIED. A damaged volume gives kOpenFailed before anything is
// written. A failed write does not end the wipe, but makes its result kFailed.
Result WipeFreeFatEntries(CEraseContext& context, const wchar_t* path, bool lock,
                          EraseProgressCallback callback, void* user_data, bool force,
                          bool keep_counters);

// Reports the entries that a wipe would overwrite as items done, of all entries. kOk or
// kOpenFailed; after a stop the latter, with STATUS_CANCELLED.
Result CountFatEntries(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                       void* user_data);

}  // namespace engine
