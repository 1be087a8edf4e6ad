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

struct Window {
  uint64_t first_lcn = 0;
  BitmapView map;
};

// Only bits that were delivered count, since a stale one could pass a file's cluster off as free.
NTSTATUS ReadWindow(HANDLE volume, uint64_t start_lcn, uint64_t total_clusters,
                    base::MutableByteSpan buffer, Window* window) {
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
  const uint64_t bits = std::min({answer.At<uint64_t>(offsetof(VOLUME_BITMAP_BUFFER, BitmapSize)),
                                  bytes * kBitsPerByte, total_clusters - first_lcn});
  if (first_lcn > start_lcn || start_lcn - first_lcn >= bits) return STATUS_DISK_CORRUPT_ERROR;
  *window = {first_lcn, BitmapInit(buffer.data() + kHeadSize, static_cast<uint32_t>(bits))};
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS FindNextFreeRun(HANDLE volume, uint64_t start_lcn, FreeRun* run,
                         base::MutableByteSpan buffer) {
  if (!run || !buffer.data()) return STATUS_SUCCESS;
  *run = {};
  uint64_t total_clusters = 0;
  RETURN_UNLESS_SUCCESS(GetClusterCounts(volume, &total_clusters, nullptr));
  while (start_lcn < total_clusters) {
    Window window;
    RETURN_UNLESS_SUCCESS(ReadWindow(volume, start_lcn, total_clusters, buffer, &window));
    auto bit = static_cast<uint32_t>(start_lcn - window.first_lcn);
    if (const uint32_t length = BitmapNextClearRun(window.map, bit)) {
      *run = {window.first_lcn + bit, length};
      break;
    }
    start_lcn = window.first_lcn + window.map.bit_count;
  }
  return STATUS_SUCCESS;
}

NTSTATUS FindNextFreeRunAlloc(HANDLE volume, uint64_t start_lcn, FreeRun* run) {
  if (!run) return STATUS_INVALID_PARAMETER;
  const base::Pages buffer{kBitmapBufferSize};
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  return FindNextFreeRun(volume, start_lcn, run, buffer.bytes());
}

}  // namespace engine
