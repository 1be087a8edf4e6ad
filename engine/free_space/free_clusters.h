// The clusters of a volume that no file uses. A volume's path may end with a backslash.
#pragma once

#include "engine/context.h"

namespace engine {

// Reports each run of free clusters, and writes nothing.
Result EnumFreeSpace(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                     void* user_data);

// Overwrites the free clusters with every pass. Before Vista those of NTFS and FAT are written
// through the volume while it is locked, and it is dismounted before the unlock. Otherwise, and
// when the file system refuses those writes, a fill file is moved over them, which a file that
// grows meanwhile cannot lose its clusters to. The retry callback is not asked. A failed write or
// move does not end the wipe, but makes its result kFailed.
Result WipeFreeSpace(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                     void* user_data, bool keep_counters);

}  // namespace engine
