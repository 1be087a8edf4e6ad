#include "engine/files/data_ranges.h"

#include <algorithm>
#include <optional>

#include "engine/io/extents.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"

namespace engine {
namespace {

constexpr size_t kRangesPerQuery = 64;

std::optional<std::vector<ByteRange>> QueryAllocatedRanges(HANDLE stream, uint64_t end_of_file) {
  std::vector<ByteRange> ranges;
  for (uint64_t position = 0; position < end_of_file;) {
    FILE_ALLOCATED_RANGE_BUFFER rest{};
    rest.FileOffset.QuadPart = static_cast<LONGLONG>(position);
    rest.Length.QuadPart = static_cast<LONGLONG>(end_of_file - position);
    FILE_ALLOCATED_RANGE_BUFFER answer[kRangesPerQuery] = {};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = SyncFsControl(stream, &io, FSCTL_QUERY_ALLOCATED_RANGES, &rest,
                                          sizeof rest, answer, sizeof answer);
    const bool more = status == STATUS_BUFFER_OVERFLOW;
    if ((status != STATUS_SUCCESS && !more) || io.Information > sizeof answer) return std::nullopt;

    const size_t count = io.Information / sizeof answer[0];
    for (const auto& found : std::span{answer, count}) {
      const uint64_t offset = found.FileOffset.QuadPart;
      const uint64_t length = found.Length.QuadPart;
      if (offset < position || length == 0 || !base::Fits(offset, length, INT64_MAX)) {
        return std::nullopt;
      }
      ranges.push_back({offset, length});
      position = offset + length;
    }
    if (!more) break;
    if (count == 0) return std::nullopt;
  }
  return ranges;
}

// The clusters behind the end of the data. A stream inside its file record has none, and must not
// grow: that would move it out and leave the old data behind.
void AddSlack(HANDLE stream, uint64_t end_of_file, std::vector<ByteRange>* ranges) {
  uint32_t cluster_size = 0;
  if (!NT_SUCCESS(GetClusterSize(stream, &cluster_size))) return;
  ForEachExtent(stream, [&](const Extent& extent) {
    const auto first = static_cast<uint64_t>(extent.start_vcn);
    const uint64_t start = std::max(first * cluster_size, end_of_file);
    const uint64_t end = (first + extent.length) * cluster_size;
    if (extent.lcn != kNoCluster && start < end) ranges->push_back({start, end - start});
    return STATUS_SUCCESS;
  });
}

}  // namespace

std::vector<ByteRange> FindDataRanges(HANDLE stream, uint64_t end_of_file) {
  std::vector<ByteRange> ranges =
      QueryAllocatedRanges(stream, end_of_file).value_or(std::vector{ByteRange{0, end_of_file}});
  AddSlack(stream, end_of_file, &ranges);
  return ranges;
}

}  // namespace engine
