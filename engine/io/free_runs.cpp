#include "engine/io/free_runs.h"

#include <algorithm>
#include <cstddef>

#include "base/pages.h"
#include "engine/containers/bitmap.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"
#include "engine/result.h"

namespace engine {
namespace {

// Only bits that were delivered count, since a stale one could pass a file's cluster off as free.
NTSTATUS ReadWindow(HANDLE volume, uint64_t start_lcn, uint64_t total_clusters,
                    base::MutableByteSpan buffer, BitmapWindow* window) {
  constexpr size_t kHeadSize = offsetof(VOLUME_BITMAP_BUFFER, Buffer);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = SyncFsControl(volume, &io, FSCTL_GET_VOLUME_BITMAP, &start_lcn,
                                        sizeof start_lcn, buffer.data(), buffer.size());
  if (status != STATUS_SUCCESS && status != STATUS_BUFFER_OVERFLOW) return status;
  if (io.Information < kHeadSize || buffer.size() < sizeof(VOLUME_BITMAP_BUFFER)) {
    return STATUS_BUFFER_TOO_SMALL;
  }

  base::ByteReader answer{buffer};
  const auto first_lcn = answer.At<uint64_t>(offsetof(VOLUME_BITMAP_BUFFER, StartingLcn));
  const uint64_t bytes =
      std::min<uint64_t>(io.Information - kHeadSize, buffer.size() - sizeof(VOLUME_BITMAP_BUFFER));
  if (first_lcn > start_lcn) return STATUS_DISK_CORRUPT_ERROR;
  const uint64_t bits = std::min({answer.At<uint64_t>(offsetof(VOLUME_BITMAP_BUFFER, BitmapSize)),
                                  bytes * kBitsPerByte, total_clusters - first_lcn});
  if (start_lcn - first_lcn >= bits) return STATUS_DISK_CORRUPT_ERROR;
  *window = {first_lcn, BitmapInit(buffer.data() + kHeadSize, static_cast<uint32_t>(bits))};
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS FreeRunSearch::Next(HANDLE volume, uint64_t start_lcn, FreeRun* run) {
  if (!run || !buffer_.data()) return STATUS_SUCCESS;
  *run = {};
  // A search that does not go forward starts a new walk, as a new pass or a second try does: what
  // was read before may have changed since.
  if (volume != volume_ || !total_clusters_ || start_lcn <= last_start_) {
    volume_ = volume;
    window_ = {};
    total_clusters_.reset();
  }
  last_start_ = start_lcn;
  bool size_is_fresh = !total_clusters_;
  if (size_is_fresh) RETURN_UNLESS_SUCCESS(AskSize());
  for (;;) {
    if (start_lcn >= *total_clusters_) {
      // The volume may have grown since the walk began.
      if (size_is_fresh) return STATUS_SUCCESS;
      RETURN_UNLESS_SUCCESS(AskSize());
      size_is_fresh = true;
      continue;
    }
    if (!window_.Holds(start_lcn)) {
      const NTSTATUS status = ReadWindow(volume, start_lcn, *total_clusters_, buffer_, &window_);
      if (status != STATUS_SUCCESS) {
        window_ = {};
        // Or it has shrunk, and the search has run past its end.
        if (size_is_fresh) return status;
        RETURN_UNLESS_SUCCESS(AskSize());
        size_is_fresh = true;
        if (start_lcn < *total_clusters_) return status;
        continue;
      }
    }
    auto bit = static_cast<uint32_t>(start_lcn - window_.first_lcn);
    if (const uint32_t length = BitmapNextClearRun(window_.map, bit)) {
      *run = {window_.first_lcn + bit, length};
      return STATUS_SUCCESS;
    }
    start_lcn = window_.end();
  }
}

NTSTATUS FreeRunSearch::AskSize() {
  uint64_t total_clusters = 0;
  const NTSTATUS status = GetClusterCounts(volume_, &total_clusters, nullptr);
  if (status != STATUS_SUCCESS) {
    total_clusters_.reset();
    return status;
  }
  total_clusters_ = total_clusters;
  // Bits beyond a new end are no longer the volume's.
  if (window_.end() > total_clusters) window_ = {};
  return STATUS_SUCCESS;
}

NTSTATUS FindNextFreeRun(HANDLE volume, uint64_t start_lcn, FreeRun* run,
                         base::MutableByteSpan buffer) {
  return FreeRunSearch{buffer}.Next(volume, start_lcn, run);
}

NTSTATUS FindNextFreeRunAlloc(HANDLE volume, uint64_t start_lcn, FreeRun* run) {
  if (!run) return STATUS_INVALID_PARAMETER;
  const base::Pages buffer{kBitmapBufferSize};
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  return FindNextFreeRun(volume, start_lcn, run, buffer.bytes());
}

}  // namespace engine
