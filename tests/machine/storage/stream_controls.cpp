// The file-system controls of an open file.
#include "tests/machine/storage/stream_file.h"

namespace machine {
namespace {

using protocol::Extent;
using protocol::Stream;

// Starts at the beginning of the extent that holds the cluster asked for.
NTSTATUS GetRetrievalPointers(Mount& mount, const Stream& stream, Control& control) {
  // The output must hold the header and at least one pair, or nothing is written.
  constexpr size_t kHeaderSize = offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);
  const int64_t wanted = control.Input<int64_t>();
  if (wanted < 0) return STATUS_INVALID_PARAMETER;
  if (control.output.size() < sizeof(RETRIEVAL_POINTERS_BUFFER)) return STATUS_BUFFER_TOO_SMALL;

  RETRIEVAL_POINTERS_BUFFER header{};
  NTSTATUS status = STATUS_END_OF_FILE;
  int64_t next_vcn = 0;
  // next_vcn is the cluster just past the current extent. With extent counts 4, 6 and 3 and
  // cluster 5 wanted, the first extent only moves StartingVcn to 4, and the pairs stored then
  // carry 10 and 13. If no extent reaches past the wanted cluster, the status stays
  // STATUS_END_OF_FILE.
  for (const Extent& extent : mount.Call<&FileSystem::Extents>(stream)) {
    next_vcn += extent.count;
    if (next_vcn <= wanted) {
      header.StartingVcn = Large(next_vcn);
      continue;
    }
    const int64_t pointer[] = {next_vcn, extent.lcn};
    const size_t offset = kHeaderSize + header.ExtentCount * sizeof pointer;
    if (!base::Store(control.output, offset, pointer)) return STATUS_BUFFER_OVERFLOW;
    // The header is written again after each pair, so an answer cut short by
    // STATUS_BUFFER_OVERFLOW still has a count that matches its pairs.
    ++header.ExtentCount;
    control.ReplyBytes(base::BytesOf(header).first(kHeaderSize));
    control.returned = offset + sizeof pointer;
    status = STATUS_SUCCESS;
  }
  return status;
}

// Neighbours are joined. A stream that is neither sparse nor compressed has no holes to tell of.
std::vector<Range> AllocatedRanges(Mount& mount, const Stream& stream,
                                   const protocol::Facts& facts) {
  const std::vector<Extent> extents = mount.Call<&FileSystem::Extents>(stream);
  if (extents.empty() ||
      !(facts.attributes & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED))) {
    return {{0, facts.length}};
  }
  constexpr uint64_t kUnitClusters = 16;
  const uint64_t cluster = mount.facts().cluster_size;
  // Compressed data is told of in units of 16 clusters, so a hole that fills up the end of a unit
  // counts as allocated. With 4096-byte clusters, 5 clusters of data and a hole of 11 give one
  // range of 65536 bytes, and data in the next unit joins it. In a stream that is only sparse the
  // same data gives 20480 bytes.
  const uint64_t unit =
      facts.attributes & FILE_ATTRIBUTE_COMPRESSED ? kUnitClusters * cluster : cluster;
  std::vector<Range> ranges;
  uint64_t offset = 0;
  for (const Extent& extent : extents) {
    // Holes move the offset on as well, so this has to come before they are skipped.
    const uint64_t start = std::exchange(offset, offset + extent.count * cluster);
    if (extent.lcn == protocol::kHole) continue;
    if (ranges.empty() || ranges.back().offset + ranges.back().length < start)
      ranges.push_back({start});
    ranges.back().length = base::RoundUp(offset, unit) - ranges.back().offset;
  }
  return ranges;
}

// Clips each allocated range to the part asked for and to the stream's length. If bytes 0 to 65535
// are allocated in a stream of that length, asking for 20000 bytes from 10000 gives one entry,
// {10000, 20000}. A part wholly inside a hole gives no entry and still succeeds.
NTSTATUS QueryAllocatedRanges(Mount& mount, const Stream& stream, Control& control) {
  const auto asked = control.Input<FILE_ALLOCATED_RANGE_BUFFER>();
  const int64_t first = asked.FileOffset.QuadPart;
  // With first known not to be negative, the subtraction cannot overflow, and neither can the sum
  // below.
  if (first < 0 || asked.Length.QuadPart < 0 || asked.Length.QuadPart > INT64_MAX - first) {
    return STATUS_INVALID_PARAMETER;
  }
  const protocol::Facts facts = mount.Call<&FileSystem::Examine>(stream);
  const uint64_t limit = std::min<uint64_t>(first + asked.Length.QuadPart, facts.length);
  for (const Range& range : AllocatedRanges(mount, stream, facts)) {
    const uint64_t start = std::max<uint64_t>(range.offset, first);
    const uint64_t end = std::min(range.offset + range.length, limit);
    if (start >= end) continue;
    // A Range goes out byte for byte, so its layout must stay that of FILE_ALLOCATED_RANGE_BUFFER.
    // The returned count doubles as the place of the next entry, and entries already stored remain
    // when a later one does not fit.
    if (!base::Store(control.output, control.returned, Range{start, end - start})) {
      return control.returned > 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
    }
    control.returned += sizeof(Range);
  }
  return STATUS_SUCCESS;
}

NTSTATUS GetReparsePoint(Mount& mount, protocol::FileId file, Control& control) {
  const base::Bytes data = mount.Call<&FileSystem::ReparseData>(file);
  if (data.empty()) return STATUS_NOT_A_REPARSE_POINT;
  return control.ReplyPartly(data, REPARSE_GUID_DATA_BUFFER_HEADER_SIZE);
}

NTSTATUS ChangeNtfsFile(Mount& mount, const Stream& stream, Control& control) {
  // Either of the two rights is enough, for all of these controls.
  if (!(control.file.access() & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)))
    return STATUS_ACCESS_DENIED;
  switch (control.code) {
    case FSCTL_SET_SPARSE:
      mount.Call<&FileSystem::MakeSparse>(stream.file);
      break;
    case FSCTL_SET_COMPRESSION:
      mount.Call<&FileSystem::SetCompressed>(stream.file, control.Input<USHORT>() != 0);
      break;
    case FSCTL_SET_ZERO_DATA: {
      const auto range = control.Input<FILE_ZERO_DATA_INFORMATION>();
      mount.Call<&FileSystem::Zero>(stream, range.FileOffset.QuadPart,
                                    range.BeyondFinalZero.QuadPart);
      break;
    }
    // Takes both reparse codes. Deleting stores empty data, which GetReparsePoint answers with
    // STATUS_NOT_A_REPARSE_POINT. A new code sent here needs a case of its own, or it would clear
    // the reparse data.
    default:
      mount.Call<&FileSystem::SetReparseData>(
          stream.file, control.code == FSCTL_SET_REPARSE_POINT ? control.input : base::ByteSpan{});
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS StreamFile::FileSystemControl(Control& control) {
  const auto ntfs = [](Mount& mount) -> Mount& {
    if (!mount.IsNtfs()) throw Refusal{STATUS_INVALID_DEVICE_REQUEST};
    return mount;
  };
  switch (control.code) {
    case FSCTL_GET_RETRIEVAL_POINTERS:
      return GetRetrievalPointers(mount(), stream(), control);
    case FSCTL_QUERY_ALLOCATED_RANGES:
      return QueryAllocatedRanges(ntfs(mount()), stream(), control);
    case FSCTL_GET_REPARSE_POINT:
      return GetReparsePoint(ntfs(mount()), stream().file, control);
    case FSCTL_GET_COMPRESSION:
      // Called only for its refusal; the mount it returns is not needed.
      ntfs(mount());
      return control.Reply<USHORT>(Examine().attributes & FILE_ATTRIBUTE_COMPRESSED
                                       ? COMPRESSION_FORMAT_LZNT1
                                       : COMPRESSION_FORMAT_NONE);
    case FSCTL_SET_SPARSE:
    case FSCTL_SET_COMPRESSION:
    case FSCTL_SET_ZERO_DATA:
    case FSCTL_SET_REPARSE_POINT:
    case FSCTL_DELETE_REPARSE_POINT:
      // Writable runs first, so on a protected medium the refusal is for write protection, even on
      // a volume that is not NTFS.
      return ChangeNtfsFile(ntfs(Writable()), stream(), control);
    case FSCTL_LOCK_VOLUME:
    case FSCTL_UNLOCK_VOLUME:
    case FSCTL_DISMOUNT_VOLUME:
    case FSCTL_ALLOW_EXTENDED_DASD_IO:
    case FSCTL_GET_VOLUME_BITMAP:
    case FSCTL_MOVE_FILE:
      return STATUS_INVALID_PARAMETER;
    default:
      return Unknown(L"the control", control.code);
  }
}

}  // namespace machine
