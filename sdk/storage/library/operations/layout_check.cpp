// The last look at a layout before it is written.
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

// Takes the entries that are not empty, in their order.
class Inspector {
 public:
  Inspector(const CDrive& drive, PartitionStyle style) : drive_(drive), style_(style) {}

  bool Accepts(const PartitionEntry& entry, size_t index) {
    const bool sound = entry.length >= drive_.bytes_per_cylinder &&
                       entry.end() <= drive_.capacity &&
                       (style_ == PartitionStyle::kMbr ? AcceptsMbr(entry, index) : Follows(entry));
    previous_ = &entry;
    previous_is_primary_ = index < kEntriesPerBootRecord;
    return sound;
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
        return !entry.IsExtended() && entry.start >= RangeAt(container_->start, hidden).end;
      case 1:
        // The first boot record may hold nothing but its link.
        return entry.IsExtended() && (previous_is_primary_ || Follows(entry));
      default:
        return false;
    }
  }

  const CDrive& drive_;
  const PartitionStyle style_;
  const PartitionEntry* previous_ = nullptr;
  bool previous_is_primary_ = false;
  const PartitionEntry* container_ = nullptr;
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
  return STATUS_SUCCESS;
}

}  // namespace storage
