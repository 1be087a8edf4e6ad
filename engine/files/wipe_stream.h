#pragma once

#include <string_view>

#include "engine/io/open.h"
#include "engine/pattern_writer.h"

namespace engine {

// How a file is opened to be overwritten.
FileAccess AccessForWiping(const CEraseContext& context);

// What one pass writes over an open stream.
NTSTATUS MeasureStream(CEraseContext& context, HANDLE stream, uint64_t* bytes);

// Overwrites one stream of a file or folder with every pass, and reports a failure. The stream is
// opened as `object` followed by `stream_name`, which is empty for the unnamed stream; `path` names
// the object in the reports. `more_options` is as for OpenFile.
//
// Another opener of a shared file may add to a stream while it is overwritten: what lies behind the
// passes then is overwritten too. `covered`, when given, receives the end of what was overwritten.
Overwrite WipeStream(CEraseContext& context, const Location& object, std::wstring_view path,
                     std::wstring_view stream_name, ULONG more_options,
                     uint64_t* covered = nullptr);

// The same for the unnamed stream of a file that the caller has open, with AccessForWiping.
Overwrite WipeOpenStream(CEraseContext& context, HANDLE stream, std::wstring_view path,
                         uint64_t* covered);

// Overwrites, once, what has been added to the stream behind `covered` since, and moves `covered`
// to the new end. A stream that is still growing then has not been wiped:
// STATUS_FILE_LOCK_CONFLICT.
Overwrite OverwriteAdditions(CEraseContext& context, HANDLE stream, uint64_t* covered);

}  // namespace engine
