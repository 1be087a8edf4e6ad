#pragma once

#include <algorithm>

#include "base/arithmetic.h"
#include "base/bytes.h"
#include "base/nt.h"

namespace engine {

// Repeats `query(buffer, length)` with more room for as long as its answer does not fit. The room
// grows by `step` at first and faster later, up to a limit that no honest answer reaches.
template <typename Query>
NTSTATUS QueryGrowing(base::Bytes& answer, size_t step, Query query) {
  constexpr size_t kLimit = 16 * base::kMiB;
  for (size_t size = step; size <= kLimit; size += std::max(step, size / 4)) {
    answer.assign(size, 0);
    const NTSTATUS status = query(answer.data(), static_cast<ULONG>(size));
    if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL &&
        status != STATUS_INFO_LENGTH_MISMATCH) {
      return status;
    }
  }
  return STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace engine
