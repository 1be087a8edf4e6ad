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

// The same for a file that the caller has looked at before and still holds open, with `names`
// names then: whatever is found at the path must be that file, with no name added since, or it is
// left as it is and the erase fails as for a file in use.
NTSTATUS WipeKnownFile(CEraseContext& context, const std::wstring& path, HANDLE looked_at,
                       ULONG names);

// The folder must be empty. A volume's root stays, and only its named streams are overwritten.
NTSTATUS WipeDirectory(CEraseContext& context, const std::wstring& path,
                       std::wstring_view parent = {}, std::wstring_view user_text = {});

}  // namespace engine
