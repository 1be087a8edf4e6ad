// What the system alone takes for the library's work: its native calls with nothing around them.
// Paths are NT paths.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Creates the file if need be, writes zeros in the library's chunks, and flushes.
void WriteZeros(const std::wstring& path, uint64_t size);

// The calls with which a list job measures a file and erases it in one pass.
void EraseBare(const std::wstring& path);

}  // namespace bench
