#pragma once

#include <string>
#include <vector>

#include "base/nt.h"

namespace engine {

// Each has the form ":name:$DATA"; behind the file's path it opens the stream.
using StreamNames = std::vector<std::wstring>;

// Every stream of the file but the unnamed one. A file system without streams has none to list,
// which is a success.
NTSTATUS ListNamedStreams(HANDLE file, StreamNames* names);

}  // namespace engine
