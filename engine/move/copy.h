// The copy with which a move to another volume begins. A failure is left to the caller to report,
// once for the object that it moves.
#pragma once

#include <string_view>

#include "engine/context.h"
#include "engine/io/sync_io.h"

namespace engine {

// The copy counts as the first pass, and the wipe of the source goes on from there.
inline constexpr uint32_t kCopyPass = 1;

// Copies every stream, then the security descriptor, the times and attributes. Named streams are
// left out only when the destination's volume, which may be unknown (empty), says that it has none.
// Ends at the first failure, with the destination as far as it was written.
//
// The source is opened at `source`, which a walk gives relative to the folder that it has open, so
// that a folder on the way that is swapped meanwhile leads nowhere else; `source_path` is its whole
// path, for the reports. The same holds for the other calls that take a source's location.
NTSTATUS CopyFileWithStreams(CEraseContext& context, std::wstring_view destination_volume,
                             const Location& source, std::wstring_view source_path,
                             std::wstring_view destination);

// Copies a folder's own named streams to its counterpart, unless the counterpart's file system has
// none. Both paths end with a backslash.
NTSTATUS CopyFolderStreams(CEraseContext& context, const Location& source,
                           std::wstring_view source_path, std::wstring_view destination);

// Copies the owner, the group and the access list where both file systems keep them. Without the
// right to set the owner, only the access list. Both paths name files, or both folders.
NTSTATUS CopySecurity(const Location& source, std::wstring_view copy);

// Whether the source, as it is now, is what has been copied: each of its streams has a copy of the
// same length, named streams only where the copy's file system keeps them. Otherwise
// STATUS_SHARING_VIOLATION, since what has changed would be wiped without having been copied. Both
// name files, or both folders; a folder's copy ends with a backslash.
NTSTATUS CompareWithCopy(const Location& source, std::wstring_view copy);

// Copies one stream through to the disk. An empty `stream_name` means the unnamed stream.
NTSTATUS CopyStream(CEraseContext& context, const Location& source, std::wstring_view source_path,
                    std::wstring_view destination, std::wstring_view stream_name);

}  // namespace engine
