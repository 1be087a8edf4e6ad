#include "engine/io/read_exactly.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "engine/io/sync_io.h"
#include "engine/result.h"

namespace engine {

NTSTATUS ReadExactly(HANDLE source, uint64_t offset, base::MutableByteSpan buffer,
                     std::optional<ULONG> key) {
  while (!buffer.empty()) {
    const ULONG length = std::min<size_t>(buffer.size(), base::kMiB);
    IO_STATUS_BLOCK io{};
    RETURN_UNLESS_SUCCESS(SyncReadFile(source, &io, buffer.data(), length, offset, key));
    if (io.Information != length) return STATUS_END_OF_FILE;
    buffer = buffer.subspan(length);
    offset += length;
  }
  return STATUS_SUCCESS;
}

}  // namespace engine
