#pragma once

#include <string>
#include <vector>

#include "engine/io/sync_io.h"

namespace engine {

// Each has the form ":name:$DATA"; behind the file's path it opens the stream.
using StreamNames = std::vector<std::wstring>;

// Every stream of the file or folder but the unnamed one. A file system without streams has none to
// list, which is a success.
NTSTATUS ListNamedStreams(HANDLE file, StreamNames* names);
// The same for a file or folder that is opened for the purpose. A link is not followed: its own
// streams are listed.
NTSTATUS ListNamedStreams(const Location& object, StreamNames* names);

}  // namespace engine
