// What the code under test may have left behind in this process.
#pragma once

#include <string>
#include <vector>

#include "base/handle.h"

namespace test {

// Those that still run, beside the caller.
std::vector<base::UniqueHandle> OtherThreads();

// "Event", "File" and so on, one for each open handle, sorted.
std::vector<std::wstring> OpenHandleTypes();

}  // namespace test
