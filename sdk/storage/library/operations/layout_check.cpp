// The last look at a layout before it is written.
#include <algorithm>

#include "sdk/foundation/communication.h"
#include "sdk/storage/library/storage_lib.h"

namespace storage {
namespace {

void Trace(const DriveLayout& layout) {
  if (layout.entries.empty()) return;
  basement::TraceLine(L"===== CheckDriveLayout begin =====\r\n");
  for (const PartitionEntry& entry : layout.entries) basement::TraceLine(DescribeEntry(entry));
  basement::TraceLine(L"===== CheckDriveLayout end =====\r\n");
}

// Whether no two of the ranges share a byte.
bool AreApart(std::vector<ByteRange> ranges) {
  std::ranges::sort(ranges, {}, &ByteRange::start);
  return std::ranges::adjacent_find(ranges, [](const ByteRange& before, const ByteRange& after) {
           return after.start < before.end;
         }) == ranges.end();
}

// Takes the entries that are not empty, in their order. The logical partitions and their boot
// records may lie in any order, as the system follows the links wherever they lead: they must only
// lie apart, which also rules out a chain that comes back to a record.
class Inspector {
 public:
  Inspector(const CDrive& drive, PartitionStyle style) : drive_(drive), style_(style) {}

  bool Accepts(const PartitionEntry& entry, size_t index) {
    const bool sound = entry.length >= drive_.bytes_per_cylinder &&
                       entry.end() <= drive_.capacity &&
                       (style_ == PartitionStyle::kMbr ? AcceptsMbr(entry, index) : Follows(entry));
    if (index < kEntriesPerBootRecord || style_ != PartitionStyle::kMbr) previous_ = &entry;
    return sound;
  }

  // Once all entries are accepted.
  bool ChainIsSound() const {
    std::vector<ByteRange> taken = logical_partitions_;
    taken.insert(taken.end(), records_.begin(), records_.end());
    if (!AreApart(taken)) return false;
    return std::ranges::none_of(links_, [&](const ByteRange& link) {
      return std::ranges::any_of(logical_partitions_, [&](const ByteRange& partition) {
        return partition.Overlaps(link);
      });
    });
  }

 private:
  bool Follows(const PartitionEntry& entry) const {
    return previous_ == nullptr || entry.start >= previous_->end();
  }

  bool AcceptsMbr(const PartitionEntry& entry, size_t index) {
    const uint64_t sector = drive_.bytes_per_sector;
    const uint64_t hidden = entry.mbr.hidden_sectors * sector;
    if (entry.length > UINT32_MAX * sector) return false;
    if (index < kEntriesPerBootRecord) {
      if (entry.IsExtended()) container_ = &entry;
      return Follows(entry) && hidden == entry.start;
    }
    if (container_ == nullptr) return false;
    switch (index % kEntriesPerBootRecord) {
      case 0:
        if (entry.IsExtended() || hidden > entry.start) return false;
        logical_partitions_.push_back(entry.range());
        records_.push_back(RangeAt(entry.start - hidden, sector));
        return entry.start - hidden >= container_->start;
      case 1:
        links_.push_back(RangeAt(entry.start, sector));
        return entry.IsExtended() && entry.start >= container_->start;
      default:
        return false;
    }
  }

  const CDrive& drive_;
  const PartitionStyle style_;
  const PartitionEntry* previous_ = nullptr;
  const PartitionEntry* container_ = nullptr;
  std::vector<ByteRange> logical_partitions_;
  std::vector<ByteRange> records_;
  std::vector<ByteRange> links_;
};

}  // namespace

NTSTATUS CheckDriveLayout(const DriveLayout* layout, const CDrive& drive) {
  if (layout == nullptr) return kStorageErrors.InvalidParameter();
  Trace(*layout);
  Inspector inspector{drive, layout->style};
  for (size_t index = 0; index < layout->entries.size(); ++index) {
    const PartitionEntry& entry = layout->entries[index];
    if (!entry.IsEmpty() && !inspector.Accepts(entry, index)) {
      return kStorageErrors.Unsuccessful(StorageError::kInvalidLayout);
    }
  }
  if (!inspector.ChainIsSound()) return kStorageErrors.Unsuccessful(StorageError::kInvalidLayout);
  return STATUS_SUCCESS;
}

}  // namespace storage
