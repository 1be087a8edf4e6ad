// Telling junctions and symbolic links from everything else. Other reparse points, such as those of
// deduplicated or migrated files, stand for the file itself and are opened like any file.
#pragma once

#include "engine/io/sync_io.h"

namespace engine {

// For a handle that was opened with FILE_OPEN_REPARSE_POINT, and the attributes of what it names. A
// reparse point whose kind cannot be learnt counts as a link.
bool IsLink(HANDLE entry, ULONG attributes);
bool IsLink(HANDLE entry);

// Whether the handle names a reparse point of any kind.
bool IsReparsePoint(HANDLE entry);

// For a path that is known to be a reparse point: a link unless it proves to be something else.
bool IsReparsePointALink(const Location& path);
// For any path. After a failure `is_link` is false, though the path may well be a link.
NTSTATUS TestForLink(const Location& path, bool* is_link);

}  // namespace engine
