#include "engine/free_space/stream_tip.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/scope_exit.h"
#include "engine/io/extents.h"
#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/io/read_exactly.h"
#include "engine/io/volume.h"
#include "engine/pattern_writer.h"

namespace engine {
namespace {

constexpr uint32_t kPageSize = 4096;

// Bytes of a stream. Empty where there is nothing to wipe.
struct Tip {
  bool operator==(const Tip&) const = default;
  uint64_t size() const { return end - start; }

  uint64_t start = 0;
  uint64_t end = 0;
};

struct Outcome {
  NTSTATUS work = STATUS_SUCCESS;
  NTSTATUS restore = STATUS_SUCCESS;
};

// `restore` runs however `work` ends, by an exception too.
template <typename Work, typename Restore>
Outcome WorkThenRestore(Work work, Restore restore) {
  Outcome outcome;
  {
    const base::ScopeExit in_any_case{[&] { outcome.restore = restore(); }};
    outcome.work = work();
  }
  return outcome;
}

// Only clusters have tips. A stream whose allocation is no whole number of them lies in its MFT
// record, however much room the file system claims for it there, as ntfs-3g does: lengthened over
// that room, it would move out to a cluster and leave its bytes behind in the record. Where the
// cluster size is not known, the tip is wiped as any other.
bool LiesInItsRecord(HANDLE stream, const StreamSizes& sizes) {
  uint32_t cluster_size = 0;
  return NT_SUCCESS(GetClusterSize(stream, &cluster_size)) && sizes.allocated % cluster_size != 0;
}

NTSTATUS FindTip(HANDLE stream, Tip* tip) {
  *tip = {};
  FILE_BASIC_INFORMATION info{};
  RETURN_UNLESS_SUCCESS(GetBasicInformation(stream, &info));
  if (!MayHaveTips(info.FileAttributes) || IsFirstExtentVirtual(stream)) return STATUS_SUCCESS;
  StreamSizes sizes;
  RETURN_UNLESS_SUCCESS(GetStreamSizes(stream, &sizes));
  if (sizes.allocated <= sizes.end_of_file || LiesInItsRecord(stream, sizes)) return STATUS_SUCCESS;
  *tip = {sizes.end_of_file, sizes.allocated};
  return STATUS_SUCCESS;
}

// Writes a tip in whole units, pages or clusters. The first unit begins with the stream's last
// bytes, which are read and written back as they are.
class TipWriter {
 public:
  TipWriter(HANDLE target, std::optional<ULONG> key, Tip tip, uint32_t unit)
      : target_(target),
        key_(key),
        unit_(unit),
        kept_(tip.start % unit),
        buffer_(std::min<uint64_t>(kept_ + tip.size(), base::RoundUp(base::kMiB, unit))) {}

  // The ranges of the target hold the units in order.
  NTSTATUS Write(const CPass& pass, std::span<const ByteRange> ranges) const {
    if (!buffer_) return STATUS_INSUFFICIENT_RESOURCES;
    uint32_t kept = kept_;
    for (const ByteRange& range : ranges) {
      for (uint64_t done = 0; done < range.length; done += buffer_.size()) {
        const size_t length = std::min<uint64_t>(range.length - done, buffer_.size());
        RETURN_UNLESS_SUCCESS(WriteBlock(pass, range.offset + done, length, kept));
        kept = 0;
      }
    }
    return FlushIfSupported(target_);
  }

 private:
  NTSTATUS WriteBlock(const CPass& pass, uint64_t offset, size_t length, uint32_t kept) const {
    const base::MutableByteSpan block = buffer_.bytes().first(length);
    if (kept != 0) {
      RETURN_UNLESS_SUCCESS(
          ReadExactly(target_, offset, block.first(std::min(length, unit_)), key_));
    }
    pass.Fill(block.subspan(kept));
    return SyncWriteFile(target_, nullptr, block.data(), length, offset, key_);
  }

  HANDLE target_;
  std::optional<ULONG> key_;
  uint32_t unit_;
  uint32_t kept_;
  base::Pages buffer_;
};

template <typename WritePass>
NTSTATUS RunPasses(CEraseContext& context, Tip tip, WritePass write_pass) {
  context.pass_index = context.pass_index_base;
  context.bytes_total = tip.size();
  for (const auto& pass : context.passes) {
    ++context.pass_index;
    RETURN_UNLESS_SUCCESS(write_pass(*pass));
    if (!context.ReportProgress()) return kStatusStopped;
  }
  return STATUS_SUCCESS;
}

NTSTATUS WipeThroughFile(CEraseContext& context, const Location& stream_path) {
  base::UniqueHandle stream;
  RETURN_UNLESS_SUCCESS(OpenFile(&stream, stream_path, FileAccess::kDelete));
  Tip tip;
  RETURN_UNLESS_SUCCESS(FindTip(stream.get(), &tip));
  if (tip.size() == 0) return STATUS_SUCCESS;

  RETURN_UNLESS_SUCCESS(SetEndOfFile(stream.get(), tip.end));
  const ScopedRangeLock lock{stream.get(), 0, tip.end, kWriteKey};
  const TipWriter writer{stream.get(), lock.locked() ? std::optional{kWriteKey} : std::nullopt, tip,
                         kPageSize};
  const uint64_t first_page = base::RoundDown(tip.start, kPageSize);
  const ByteRange pages{first_page, tip.end - first_page};
  const auto write_pass = [&](const CPass& pass) { return writer.Write(pass, {&pages, 1}); };
  const Outcome outcome = WorkThenRestore([&] { return RunPasses(context, tip, write_pass); },
                                          [&] { return SetEndOfFile(stream.get(), tip.start); });
  // A file that keeps the wrong length is worse than whatever came before.
  return outcome.restore != STATUS_SUCCESS ? outcome.restore : outcome.work;
}

// Reaches a stream's tip through its volume.
class RawTip {
 public:
  RawTip(HANDLE stream, Tip tip) : stream_(stream), tip_(tip) {}

  NTSTATUS Open() {
    RETURN_UNLESS_SUCCESS(OpenVolumeOf(&volume_, stream_));
    if (!CanLocateClusters(volume_.get())) return STATUS_UNSUCCESSFUL;
    RETURN_IF_FAILED(CheckRawReading(volume_.get()));
    RETURN_UNLESS_SUCCESS(GetClusterSize(volume_.get(), &cluster_size_));
    return GetFatDataOffset(volume_.get(), &data_offset_);
  }

  // Where the clusters of the tip lie. Empty unless all of them were found.
  std::vector<ByteRange> Locate() const {
    const uint64_t end_vcn = tip_.end / cluster_size_;
    uint64_t vcn = tip_.start / cluster_size_;
    std::vector<ByteRange> ranges;
    for (Extent extent; vcn < end_vcn;) {
      if (!GetExtentAt(stream_, vcn, &extent) || extent.lcn == kNoCluster) return {};
      const uint64_t next = std::min<uint64_t>(extent.start_vcn + extent.length, end_vcn);
      if (next <= vcn) return {};
      ranges.push_back({data_offset_ + extent.lcn * cluster_size_, (next - vcn) * cluster_size_});
      vcn = next;
    }
    return tip_.end % cluster_size_ == 0 ? ranges : std::vector<ByteRange>{};
  }

  // The stream's last bytes are read from the volume and written back, so they must be there first.
  // Others may have the file open, so each pass makes sure that the tip is still what it was.
  NTSTATUS Wipe(CEraseContext& context) const {
    const ScopedRangeLock lock{stream_, 0, tip_.end, kWriteKey};
    const TipWriter writer{volume_.get(), std::nullopt, tip_, cluster_size_};
    RETURN_UNLESS_SUCCESS(FlushIfSupported(volume_.get()));
    return RunPasses(context, tip_, [&](const CPass& pass) {
      Tip now;
      RETURN_UNLESS_SUCCESS(FindTip(stream_, &now));
      const std::vector<ByteRange> ranges = Locate();
      return now == tip_ && !ranges.empty() ? writer.Write(pass, ranges) : STATUS_SHARING_VIOLATION;
    });
  }

 private:
  HANDLE stream_;
  Tip tip_;
  base::UniqueHandle volume_;
  uint32_t cluster_size_ = 0;
  uint64_t data_offset_ = 0;
};

NTSTATUS WipeThroughVolume(CEraseContext& context, const Location& stream_path) {
  base::UniqueHandle stream;
  RETURN_UNLESS_SUCCESS(OpenFile(&stream, stream_path, FileAccess::kRead));
  Tip tip;
  RETURN_UNLESS_SUCCESS(FindTip(stream.get(), &tip));
  if (tip.size() == 0) return STATUS_SUCCESS;

  RawTip raw{stream.get(), tip};
  RETURN_UNLESS_SUCCESS(raw.Open());
  if (!raw.Locate().empty()) {
    // Some file systems keep raw writes out while they are mounted, whatever the version says.
    const NTSTATUS status = raw.Wipe(context);
    if (status != STATUS_ACCESS_DENIED) return status;
  }
  return WhileUnprotected(stream.get(), [&] { return WipeThroughFile(context, stream_path); });
}

}  // namespace

bool MayHaveTips(ULONG attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE)) == 0;
}

NTSTATUS AnalyzeStreamTip(CEraseContext& context, HANDLE file, std::wstring_view stream) {
  base::UniqueHandle handle;
  RETURN_UNLESS_SUCCESS(OpenFile(&handle, {file, stream}, FileAccess::kRead));
  Tip tip;
  RETURN_UNLESS_SUCCESS(FindTip(handle.get(), &tip));
  context.bytes_total += context.GetPassCount() * tip.size();
  return STATUS_SUCCESS;
}

NTSTATUS WipeStreamTip(CEraseContext& context, HANDLE file, bool raw, std::wstring_view stream) {
  const Location stream_path{file, stream};
  return raw ? WipeThroughVolume(context, stream_path) : WipeThroughFile(context, stream_path);
}

NTSTATUS WhileUnprotected(HANDLE file, const std::function<NTSTATUS()>& write) {
  FILE_BASIC_INFORMATION saved{};
  RETURN_UNLESS_SUCCESS(GetBasicInformation(file, &saved));
  ClearProtectionAttributes(file);
  const Outcome outcome = WorkThenRestore(write, [&] { return SetBasicInformation(file, saved); });
  return outcome.work != STATUS_SUCCESS ? outcome.work : outcome.restore;
}

}  // namespace engine
