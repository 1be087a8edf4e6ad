// Filling sectors with a value, and reading the signatures of disks.
#include <algorithm>
#include <optional>

#include "base/arithmetic.h"
#include "base/pages.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/native/boot_sectors.h"
#include "sdk/storage/native/partition_table.h"

namespace storage {
namespace {

using namespace windows_system;

constexpr uint64_t kFillBufferSize = 256 * base::kKiB;
constexpr DWORD kProgressMilliseconds = 1000;

// A range of a volume, or else of a drive.
struct FillTarget {
  const basement::CUString& path() const { return volume != nullptr ? volume->name : drive->name; }

  CDrive* drive = nullptr;
  CVolume* volume = nullptr;
  ByteRange range{};
  basement::CUString text{};  // for the progress messages
  bool is_whole_drive = false;
  bool is_free_space = false;  // as the model last saw it
  bool was_empty = false;      // a drive that the model saw without partitions
};

FillTarget TargetOf(CDrive& drive) {
  return {.drive = &drive,
          .range = {0, drive.bytes_per_sector * drive.sector_count},
          .text = drive.name,
          .is_whole_drive = true};
}

// The capacity counts clusters only, and so stops short of an extent's end. But several
// extents may hold a mirror or parity, which their sum would count.
FillTarget TargetOf(CVolume& volume) {
  const uint64_t size = volume.extents.size() > 1 ? volume.capacity : volume.Size();
  return {.volume = &volume, .range = {0, size}, .text = volume.name};
}

// Only a volume's one extent is the beginning of that volume.
FillTarget TargetOf(CRegion& region) {
  CDrive& drive = *region.drive;
  if (region.flags == RegionFlag::kUnallocated && drive.regions.size() == 1) {
    FillTarget target = TargetOf(drive);
    target.was_empty = true;
    return target;
  }
  const basement::CUString text = drive.name + L"@" + basement::CUString{region.start};
  if (region.flags.Has(RegionFlag::kPartition | RegionFlag::kDynamicExtent) &&
      region.volume != nullptr && region.volume->extents.size() == 1) {
    return {.volume = region.volume, .range = {0, region.length}, .text = text};
  }
  return {
      .drive = &drive,
      .range = region.range(),
      .text = text,
      .is_free_space = region.flags.Has(RegionFlag::kUnallocated | RegionFlag::kSmallUnallocated)};
}

NTSTATUS OverwriteWithProgress(CBaseDevice& device, const FillTarget& target,
                               base::ByteSpan buffer) {
  DWORD last_report = GetTickCount();
  return Overwrite(device, target.range, buffer, [&](uint64_t done) {
    const DWORD now = GetTickCount();
    if (now - last_report <= kProgressMilliseconds) return STATUS_SUCCESS;
    last_report = now;
    const auto percent = static_cast<int32_t>(done * 100 / target.range.length());
    const bool cancelled = basement::PostValue(StorageMessage::kFillProgress, percent, target.text);
    return cancelled ? kStorageErrors.Aborted() : STATUS_SUCCESS;
  });
}

NTSTATUS Fill(CStorageLib& storage, const FillTarget& target, uint8_t value) {
  if (target.path().IsEmpty() || target.range.empty()) return STATUS_UNSUCCESSFUL;
  if (target.is_free_space) RETURN_IF_FAILED(CheckRangeIsFree(*target.drive, target.range));
  if (target.was_empty) RETURN_IF_FAILED(CheckDriveHasNoPartitions(*target.drive));
  if (target.is_whole_drive) PrepareForWriting(*target.drive);
  const base::Pages buffer{static_cast<size_t>(std::min(kFillBufferSize, target.range.length()))};
  if (!buffer) return kStorageErrors.SystemCall(STATUS_NO_MEMORY);
  std::ranges::fill(buffer.bytes(), value);

  CNativeFileSystem device;
  std::optional<DismountedVolumes> dismounted;
  RETURN_IF_FAILED(target.volume != nullptr ? OpenDismounted(device, *target.volume)
                                            : OpenForWriting(device, target.path()));
  if (target.volume == nullptr) dismounted.emplace(*target.drive, target.range);
  // Only a fill that can begin takes the letters: one that cannot leaves the volumes as they were.
  RemoveDriveLetter(target.volume);
  if (target.is_whole_drive) {
    for (const auto& volume : target.drive->volumes) RemoveDriveLetter(volume.get());
  }
  NTSTATUS status = OverwriteWithProgress(device, target, buffer.bytes());
  dismounted.reset();
  if (const NTSTATUS unlocked = UnlockDismounted(device); NT_SUCCESS(status)) status = unlocked;
  UpdateProperties(device, 0, 0);
  device.Close();

  AbsorbCancellation(status);
  RescanAndRefresh(storage);
  return status;
}

bool HasGap(const CDrive& drive) {
  return std::ranges::any_of(drive.regions,
                             [](const auto& region) { return region->flags == RegionFlag::kGap; });
}

NTSTATUS AppendSignature(const CDrive& drive, std::vector<uint32_t>& signatures) {
  const base::Pages sector{std::max<size_t>(drive.bytes_per_sector, kBootSectorSize)};
  if (!sector) return kStorageErrors.SystemCall(STATUS_NO_MEMORY);
  CNativeDevice disk;
  RETURN_IF_FAILED(
      disk.Open(drive.name, kReadAccess, kShareReadWrite, kFileOptions, SectorwiseMode::kNever));
  RETURN_IF_FAILED(disk.Read(sector.bytes()));
  signatures.push_back(base::ByteReader{sector.bytes()}.At<uint32_t>(kDiskSignatureOffset));
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CStorageLib::FillDiskSectors(CDrive* drive, CVolume* volume, CRegion* region,
                                      uint8_t value) {
  LockedOperation operation{*this, trace::kFillDiskSectors};
  const auto fill = [&](auto& object) {
    return operation.On(&object).With(trace::kValueToFill, value).Run([&] {
      return Fill(*this, TargetOf(object), value);
    });
  };
  if (drive != nullptr) return fill(*drive);
  if (volume != nullptr) return fill(*volume);
  if (region != nullptr && region->drive != nullptr) return fill(*region);
  return operation.Run([] { return kStorageErrors.InvalidParameter(); });
}

NTSTATUS CStorageLib::GetDiskSignatures(std::vector<uint32_t>* signatures) {
  if (signatures == nullptr) return kStorageErrors.InvalidParameter();
  signatures->clear();
  return Guarded([&] {
    NTSTATUS status = STATUS_SUCCESS;
    for (const auto& drive : KnownDrives()) {
      if (HasGap(*drive)) status = AppendSignature(*drive, *signatures);
    }
    return status;
  });
}

}  // namespace storage
