#include "engine/fat/wipe_entries.h"

#include <algorithm>

#include "engine/fat/folder_walk.h"
#include "engine/io/read_exactly.h"
#include "engine/io/sync_io.h"
#include "engine/result.h"

namespace engine {
namespace {

// The entries of a folder that lie in one sector.
struct Sector {
  bool IsStale(size_t i) const {
    return !entries[i].IsUniform() && (i >= end_marker || entries[i].IsDeleted());
  }

  uint64_t offset;
  std::span<const DirectoryEntry> entries;
  size_t end_marker;  // 0 when it lies in an earlier sector
};

class EntryWiper {
 public:
  EntryWiper(CFatVolume& volume, FatEntryCallback callback, void* user_data,
             FatEntryCallback count_callback)
      : volume_(volume),
        callback_(callback),
        count_callback_(count_callback),
        user_data_(user_data),
        buffer_(volume.geometry().sector_size) {}

  NTSTATUS Run() {
    NTSTATUS status = Walk();
    if (status == STATUS_SUCCESS) status = failure_.status();
    Report(callback_, status);
    return status;
  }

 private:
  bool Report(FatEntryCallback callback, NTSTATUS status = STATUS_SUCCESS) const {
    return callback(user_data_, status, handled_, seen_);
  }

  NTSTATUS Walk() {
    if (!buffer_) return STATUS_INSUFFICIENT_RESOURCES;
    RETURN_UNLESS_SUCCESS(CheckFatChains(volume_, [this] { return Report(callback_); }));
    return ForEachFatFolder(volume_, [this](const FatFolder& folder) {
      RETURN_UNLESS_SUCCESS(VisitFolder(folder));
      const auto go_on = [this](const NamedEntry&) { return Report(callback_); };
      return std::ranges::all_of(ListNamedEntries(folder.entries()), go_on) ? STATUS_SUCCESS
                                                                            : STATUS_CANCELLED;
    });
  }

  NTSTATUS VisitFolder(const FatFolder& folder) {
    std::span<const DirectoryEntry> rest = folder.entries();
    size_t end_marker = FindEndOfFolder(rest);
    for (const uint64_t offset : folder.sector_offsets) {
      const size_t count = std::min(rest.size(), buffer_.size() / kFatEntrySize);
      RETURN_UNLESS_SUCCESS(VisitSector({offset, rest.first(count), end_marker}));
      rest = rest.subspan(count);
      end_marker -= std::min(end_marker, count);
    }
    return STATUS_SUCCESS;
  }

  NTSTATUS VisitSector(const Sector& sector) {
    std::optional<NTSTATUS> status;
    for (size_t i = 0; i < sector.entries.size(); ++i) {
      if (!sector.entries[i].IsUniform()) ++seen_;
      if (!sector.IsStale(i)) continue;
      if (!status) status = count_callback_ ? STATUS_SUCCESS : failure_.Note(Rewrite(sector));
      ++handled_;
      if (!Report(count_callback_ ? count_callback_ : callback_, *status)) return STATUS_CANCELLED;
    }
    return STATUS_SUCCESS;
  }

  // The sector is read anew, for on a volume that is not locked an entry may have been taken since.
  NTSTATUS Rewrite(const Sector& sector) const {
    RETURN_UNLESS_SUCCESS(ReadExactly(volume_.handle(), sector.offset, buffer_.bytes()));
    for (size_t i = 0; i < sector.entries.size(); ++i) {
      const base::MutableByteSpan entry = buffer_.bytes().subspan(i * kFatEntrySize, kFatEntrySize);
      if (sector.IsStale(i) && std::ranges::equal(entry, base::BytesOf(sector.entries[i]))) {
        std::ranges::fill(entry, i >= sector.end_marker ? kEndOfFolderMark : kDeletedMark);
      }
    }
    return SyncWriteFile(volume_.handle(), nullptr, buffer_.data(), buffer_.size(), sector.offset);
  }

  CFatVolume& volume_;
  FatEntryCallback callback_;
  FatEntryCallback count_callback_;
  void* user_data_;
  base::Pages buffer_;
  uint32_t seen_ = 0;
  uint32_t handled_ = 0;
  FirstFailure failure_;
};

}  // namespace

NTSTATUS WipeFatEntries(CFatVolume& volume, FatEntryCallback callback, void* user_data,
                        FatEntryCallback count_callback) {
  if (!callback) return STATUS_INVALID_PARAMETER;
  // A volume that could not be read keeps the reason.
  RETURN_UNLESS_SUCCESS(volume.mount_status());
  if (volume.geometry().type == FatType::kUnknown) return STATUS_INVALID_PARAMETER;
  return EntryWiper{volume, callback, user_data, count_callback}.Run();
}

}  // namespace engine
