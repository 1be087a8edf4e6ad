#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/nt.h"

namespace engine {

// Fills the buffer, in pieces of at most 1 MiB. A short read gives STATUS_END_OF_FILE.
NTSTATUS ReadExactly(HANDLE source, uint64_t offset, base::MutableByteSpan buffer,
                     std::optional<ULONG> key = {});

}  // namespace engine
