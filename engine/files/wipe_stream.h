#pragma once

#include <string_view>

#include "engine/io/open.h"
#include "engine/pattern_writer.h"

namespace engine {

// How a file is opened to be overwritten.
FileAccess AccessForWiping(const CEraseContext& context);

// Overwrites one stream of a file with every pass, and reports a failure. An empty `stream_name`
// means the unnamed stream. `more_options` is as for OpenFile.
Overwrite WipeStream(CEraseContext& context, std::wstring_view file_path,
                     std::wstring_view stream_name, ULONG more_options);

}  // namespace engine
