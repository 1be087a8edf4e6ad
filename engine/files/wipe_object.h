// The destruction of one file or folder, as walk callbacks. Each reports its own failure. Neither
// follows a link: it is the link that goes.
#pragma once

#include "engine/walk.h"

namespace engine {

// What a folder counts for in the byte counters.
inline constexpr uint64_t kNominalFolderSize = 10240;

// The file is cut, renamed and deleted only once every stream has been overwritten.
NTSTATUS WipeFile(CEraseContext& context, const std::wstring& path, std::wstring_view parent = {},
                  std::wstring_view user_text = {});

// The folder must be empty. A volume's root stays, and only its named streams are overwritten.
NTSTATUS WipeDirectory(CEraseContext& context, const std::wstring& path,
                       std::wstring_view parent = {}, std::wstring_view user_text = {});

}  // namespace engine
