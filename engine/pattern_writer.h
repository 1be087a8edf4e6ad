// The engine's general overwriter.
#pragma once

#include <span>

#include "engine/context.h"

namespace engine {

struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Writes every pass over the context's `bytes_total` bytes of a volume or disk from `start` on,
// with a report after each chunk and a flush and a report after each pass.
//
// A write or flush that fails is reported and the passes go on, but the result is then kFailed with
// the first such status as the last status. kStopped when the caller stopped it.
Result WritePasses(CEraseContext& context, HANDLE target, bool allow_large_buffer,
                   uint64_t start = 0);

struct Overwrite {
  FirstFailure failure;
  bool stopped = false;
  bool whole_pass = false;  // At least one pass was taken to its end.
};

// The same for ranges of a stream, through the small buffer. Sets `bytes_total` to their sum.
Overwrite WritePassesOver(CEraseContext& context, HANDLE target, std::span<const ByteRange> ranges);

}  // namespace engine
