// The files and folders with which the engine takes up a volume's free space. Each is created anew
// under a name that is not in use, opened for the caller alone, and deleted when its handle closes,
// even where a call to delete it earlier has failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/handle.h"

namespace engine {

// `path` receives the folder's path, without a trailing backslash.
NTSTATUS CreateFillDirectory(base::UniqueHandle* folder, std::wstring* path,
                             std::wstring_view volume_path);

// `index` keeps the names of many files apart. `path` may be null.
NTSTATUS CreateFillFile(base::UniqueHandle* file, std::wstring_view folder_path, std::wstring* path,
                        uint64_t index);

}  // namespace engine
