#pragma once

#include <string>

#include "base/nt.h"

namespace test {

std::wstring ModulePath(HMODULE module = nullptr);

// Runs one test case of this program in a new process and gives its exit code. Such a case is
// declared with `* doctest::skip()`, so that it does not run by itself.
DWORD RunInNewProcess(std::wstring_view test_case);

}  // namespace test
