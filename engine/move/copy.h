// The copy with which a move to another volume begins. A failure is left to the caller to report,
// once for the object that it moves.
#pragma once

#include <string_view>

#include "engine/context.h"
#include "engine/io/sync_io.h"

namespace engine {

// The copy counts as the first pass, and the wipe of the source goes on from there.
inline constexpr uint32_t kCopyPass = 1;

// Copies every stream, then the security descriptor, the times and attributes, to a new file that
// it makes at `destination`: nothing that exists there is opened. Named streams are
// left out only when the destination's volume, which may be unknown (empty), says that it has none.
// Ends at the first failure, with the destination as far as it was written.
//
// The source is opened at `source`, which a walk gives relative to the folder that it has open, so
// that a folder on the way that is swapped meanwhile leads nowhere else; `source_path` is its whole
// path, for the reports. The same holds for the other calls that take a source's location.
NTSTATUS CopyFileWithStreams(CEraseContext& context, std::wstring_view destination_volume,
                             const Location& source, std::wstring_view source_path,
                             std::wstring_view destination);

// Copies a folder's own named streams to its counterpart, which is open, unless the counterpart's
// file system has none. The path ends with a backslash.
NTSTATUS CopyFolderStreams(CEraseContext& context, const Location& source,
                           std::wstring_view source_path, HANDLE mirror);

// Copies the owner, the group and the access list to the open copy, where both file systems keep
// them. Without the right to set the owner, only the access list. Both are files, or both folders.
NTSTATUS CopySecurity(const Location& source, HANDLE copy);

// Whether the source, as it is now, is what has been copied: each of its streams has a copy of the
// same length, named streams only where the copy's file system keeps them. Otherwise
// STATUS_SHARING_VIOLATION, since what has changed would be wiped without having been copied. Both
// name files, or both folders; a folder's copy ends with a backslash.
NTSTATUS CompareWithCopy(const Location& source, std::wstring_view copy);

// Copies one named stream through to the disk, as a new stream of the open copy of its object.
NTSTATUS CopyStream(CEraseContext& context, const Location& source, std::wstring_view source_path,
                    HANDLE copy_of_object, std::wstring_view stream_name);

}  // namespace engine
