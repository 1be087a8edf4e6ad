// Searches the allocation bitmap of a volume.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/nt.h"

namespace engine {

inline constexpr uint32_t kBitmapBufferSize = 8192;

struct FreeRun {
  static constexpr uint64_t kNone = UINT64_MAX;

  explicit operator bool() const { return first_lcn != kNone; }

  uint64_t first_lcn = kNone;
  uint64_t length = 0;
};

// The first free clusters at or behind `start_lcn`, if any. The bitmap is read one buffer at a
// time, so a run that crosses the buffer's end is found as two. Does nothing without `run` or a
// buffer.
NTSTATUS FindNextFreeRun(HANDLE volume, uint64_t start_lcn, FreeRun* run,
                         base::MutableByteSpan buffer);
// With a buffer of its own. STATUS_INVALID_PARAMETER without `run`.
NTSTATUS FindNextFreeRunAlloc(HANDLE volume, uint64_t start_lcn, FreeRun* run);

}  // namespace engine
