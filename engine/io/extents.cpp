#include "engine/io/extents.h"

#include <algorithm>

#include "engine/io/sync_io.h"
#include "engine/io/volume.h"
#include "engine/result.h"

namespace engine {
namespace {

NTSTATUS QueryOneExtent(HANDLE file, int64_t vcn, RETRIEVAL_POINTERS_BUFFER* answer) {
  return SyncFsControl(file, nullptr, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, sizeof vcn, answer,
                       sizeof *answer);
}

}  // namespace

bool GetExtentAt(HANDLE file, int64_t vcn, Extent* extent) {
  *extent = {};
  RETRIEVAL_POINTERS_BUFFER answer{};
  const NTSTATUS status = QueryOneExtent(file, vcn, &answer);
  if (status == STATUS_END_OF_FILE) {
    extent->at_end = true;
    return true;
  }
  if (!IsWholeOrPartialAnswer(status)) return false;
  if (answer.ExtentCount == 0) return true;

  const int64_t start = answer.StartingVcn.QuadPart;
  const int64_t next = answer.Extents[0].NextVcn.QuadPart;
  const int64_t lcn = answer.Extents[0].Lcn.QuadPart;
  if (start < 0 || start > vcn || next < start || lcn < kNoCluster) return false;
  if (lcn > INT64_MAX - std::max(next, vcn)) return false;
  extent->start_vcn = start;
  extent->length = next - start;
  if (lcn != kNoCluster) extent->lcn = lcn + (vcn - start);
  return true;
}

NTSTATUS ForEachExtent(HANDLE file, const std::function<NTSTATUS(const Extent&)>& visit) {
  for (int64_t vcn = 0;;) {
    Extent extent;
    if (!GetExtentAt(file, vcn, &extent)) return STATUS_ACCESS_DENIED;
    const int64_t next = extent.start_vcn + extent.length;
    if (extent.at_end || next <= vcn) return STATUS_SUCCESS;

    // The file system may answer with a run that began before the cluster that was asked for.
    RETURN_UNLESS_SUCCESS(visit({.lcn = extent.lcn, .length = next - vcn, .start_vcn = vcn}));
    vcn = next;
  }
}

bool CountAllocatedClusters(HANDLE file, uint64_t* allocated, uint64_t* total) {
  *allocated = 0;
  *total = 0;
  return NT_SUCCESS(ForEachExtent(file, [&](const Extent& extent) {
    *total += extent.length;
    if (extent.lcn != kNoCluster) *allocated += extent.length;
    return STATUS_SUCCESS;
  }));
}

bool IsFirstExtentVirtual(HANDLE file) {
  Extent extent;
  return GetExtentAt(file, 0, &extent) && extent.lcn == kNoCluster;
}

bool CanReadExtents(HANDLE file) {
  RETRIEVAL_POINTERS_BUFFER answer{};
  return IsWholeOrPartialAnswer(QueryOneExtent(file, 0, &answer));
}

bool CanWipeRaw(HANDLE file, HANDLE volume) {
  return CanReadExtents(file) && CanLocateClusters(volume) && CanReadVolumeRaw(volume);
}

}  // namespace engine
