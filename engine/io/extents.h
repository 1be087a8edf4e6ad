// Where a stream's clusters lie on its volume.
#pragma once

#include <cstdint>
#include <functional>

#include "base/nt.h"

namespace engine {

// The cluster number of a hole, and of what compression has saved.
inline constexpr int64_t kNoCluster = -1;

struct Extent {
  bool at_end = false;       // Behind the last extent, or the data lives in the file record.
  int64_t lcn = kNoCluster;  // Of the cluster that was asked for.
  int64_t length = 0;        // Counted from start_vcn.
  int64_t start_vcn = -1;
};

// The extent that holds a cluster of the stream. False when the file system does not tell.
bool GetExtentAt(HANDLE file, int64_t vcn, Extent* extent);

// Visits the extents in order, holes too, up to the last or to one that does not advance. Ends with
// the visitor's first status other than 0, or with STATUS_ACCESS_DENIED when a query fails.
NTSTATUS ForEachExtent(HANDLE file, const std::function<NTSTATUS(const Extent&)>& visit);

// `total` includes the holes.
bool CountAllocatedClusters(HANDLE file, uint64_t* allocated, uint64_t* total);

// True for a stream that begins with a hole and for one without extents.
bool IsFirstExtentVirtual(HANDLE file);

bool CanReadExtents(HANDLE file);
// Whether the file's clusters can be found, and reached through the volume.
bool CanWipeRaw(HANDLE file, HANDLE volume);

}  // namespace engine
