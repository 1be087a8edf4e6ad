// Everything that a volume holds outside its files, in one call: cluster tips, then MFT records or
// FAT entries, then free clusters. `lock` and `force` go to the second step.
#pragma once

#include "engine/array.h"
#include "engine/context.h"

namespace engine {

// Ends at once with kStopped or kOpenFailed. After other failures the later steps still run, and
// the first failure is the result.
Result WipeVolumeFreeSpace(CEraseContext& context, const wchar_t* path, bool tips, bool entries,
                           bool free_space, bool lock, EraseProgressCallback callback,
                           void* user_data, bool force);

// The list holds volume paths and unpartitioned regions, which are overwritten whole. Only a stop
// ends it early; otherwise the first failure is the result.
Result WipeFreeSpaceList(CEraseContext& context, const kvsdk::array* targets, bool tips,
                         bool entries, bool free_space, bool lock, EraseProgressCallback callback,
                         void* user_data, bool force);

}  // namespace engine
