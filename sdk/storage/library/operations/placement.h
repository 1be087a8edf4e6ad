// Where on a disk a partition can lie.
#pragma once

#include "sdk/storage/model/drive.h"

namespace storage {

// Rounds the range to the alignment, or without one cuts it to whole sectors. Fails unless it then
// lies in the room; only with an alignment is its end drawn back to fit.
NTSTATUS PlaceWithin(const ByteRange& room, const CDrive& drive, AlignmentKind alignment,
                     ByteRange& range);

// Traces and records that a partition does not fit.
NTSTATUS ImpossibleSize(int line = __builtin_LINE());

}  // namespace storage
