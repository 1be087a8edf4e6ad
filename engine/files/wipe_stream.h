#pragma once

#include <string_view>

#include "engine/io/open.h"
#include "engine/pattern_writer.h"

namespace engine {

// How a file is opened to be overwritten.
FileAccess AccessForWiping(const CEraseContext& context);

// What one pass writes over an open stream.
NTSTATUS MeasureStream(HANDLE stream, uint64_t* bytes);

// Overwrites one stream of a file or folder with every pass, and reports a failure. The stream is
// opened as `object` followed by `stream_name`, which is empty for the unnamed stream; `path` names
// the object in the reports. `more_options` is as for OpenFile.
Overwrite WipeStream(CEraseContext& context, const Location& object, std::wstring_view path,
                     std::wstring_view stream_name, ULONG more_options);

}  // namespace engine
