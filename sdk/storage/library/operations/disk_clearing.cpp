// Clearing a drive: nothing on it is recognised afterwards. It is no wipe, and most data stay.
#include <algorithm>

#include "base/arithmetic.h"
#include "base/pages.h"
#include "base/scope_exit.h"
#include "sdk/storage/library/operations/boot_record.h"
#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/library/storage_member.h"

namespace storage {
namespace {

using namespace windows_system;
using Ranges = std::vector<ByteRange>;

// A file system is known by so much at either of its ends.
constexpr uint32_t kEndSize = 64 * base::kKiB;
constexpr DWORD kPauseMilliseconds = 500;

void AddBothEnds(const CRegion& region, const CDrive& drive, Ranges& ranges) {
  if (region.length < kEndSize) return ranges.push_back(region.range());
  const uint64_t tail =
      base::RoundDown(region.length - kEndSize, std::max(drive.bytes_per_sector, 1U));
  ranges.push_back(RangeAt(region.start, kEndSize));
  ranges.push_back(RangeAt(region.start + tail, kEndSize));
}

bool IsHidden(const CRegion& region) {
  return region.volume != nullptr && region.volume->flags.Has(VolumeFlag::kHidden);
}

// Hidden volumes have to wait until they are dismounted.
Ranges SystemAreas(const CDrive& drive) {
  Ranges ranges;
  for (const auto& region : drive.regions) {
    if (region->flags.Has(kSystemRegions) && !IsHidden(*region)) ranges.push_back(region->range());
  }
  return ranges;
}

Ranges VolumeAreas(const CDrive& drive) {
  Ranges ranges;
  for (const auto& region : drive.regions) {
    if (IsHidden(*region)) {
      ranges.push_back(region->range());
    } else if (region->volume != nullptr) {
      AddBothEnds(*region, drive, ranges);
    }
  }
  return ranges;
}

bool HasOneRegionFromZero(const CDrive& drive) {
  return drive.kind == DriveKind::kBasicMbr && drive.regions.size() == 1 &&
         drive.regions.front()->start == 0 && !drive.regions.front()->flags.Has(kSystemRegions);
}

void ReleaseVolumes(CDrive& drive) {
  if (drive.kind != DriveKind::kDynamic) {
    for (const auto& volume : drive.volumes) RemoveDriveLetter(volume.get());
  } else if (CDynamicDiskHandler* handler = DynamicDiskHandler()) {
    NTSTATUS last = STATUS_SUCCESS;
    for (const auto& volume : drive.volumes) last = handler->DeleteVolume(volume.get());
    if (last == STATUS_SUCCESS) AbsorbCancellation(handler->ConvertToBasic(&drive));
  }
}

// A volume that has extents elsewhere stays, with those.
void TakeOutOfModel(CDrive& drive) {
  const VolumeList own = drive.volumes;
  drive.DeleteRegions();
  for (const auto& volume : own) {
    if (volume->extents.empty()) std::erase(GetStorageMember().volumes, volume);
  }
}

class Clearing {
 public:
  Clearing(CStorageLib& storage, CDrive& drive) : storage_(storage), drive_(drive) {}

  NTSTATUS Run(bool create_superfloppy) {
    if (!zeros_) return kStorageErrors.OutOfMemory();
    const NTSTATUS status = create_superfloppy && HasOneRegionFromZero(drive_)
                                ? ClearSuperfloppy()
                                : ClearAndInitialize();
    return NT_SUCCESS(first_failure_) ? status : kStorageErrors.SystemCall(first_failure_);
  }

 private:
  // A failed write gives up its range only.
  void Zero(CBaseDevice& device, const Ranges& ranges) {
    for (const ByteRange& range : ranges) {
      const NTSTATUS status = Overwrite(device, range, zeros_.bytes());
      if (NT_SUCCESS(first_failure_)) first_failure_ = status;
    }
  }

  NTSTATUS ClearSuperfloppy() {
    const CRegion& region = *drive_.regions.front();
    const bool has_volume = region.flags.Has(RegionFlag::kPartition) && region.volume != nullptr;
    CNativeFileSystem device;
    RETURN_IF_FAILED(has_volume ? OpenDismounted(device, *region.volume)
                                : OpenForWriting(device, drive_.name));
    Ranges ends;
    AddBothEnds(region, drive_, ends);
    Zero(device, ends);
    const NTSTATUS unlocked = UnlockDismounted(device);
    if (NT_SUCCESS(first_failure_)) first_failure_ = unlocked;
    return STATUS_SUCCESS;
  }

  NTSTATUS ClearAndInitialize() {
    const DriveKind kind = drive_.kind;
    NTSTATUS status = STATUS_SUCCESS;
    {
      const DeviceClasses classes = storage_.GetDeviceClassMask();
      const base::ScopeExit restore{[&] { storage_.SetDeviceClassMask(classes); }};
      storage_.SetDeviceClassMask(DeviceClass::kDisks);
      // A drive that cannot be written keeps its volumes and their letters.
      CNativeDevice disk;
      RETURN_IF_FAILED(OpenForWriting(disk, drive_.name));
      ReleaseVolumes(drive_);
      status = ZeroStructures(disk);
      disk.Close();
      TakeOutOfModel(drive_);
      RescanAndRefresh(storage_);
    }
    status = InitializeAs(kind, status);
    RescanAndRefresh(storage_);
    return status;
  }

  NTSTATUS ZeroStructures(CNativeDevice& disk) {
    // Once the table is gone, a refresh finds no volumes.
    const Ranges volume_areas = VolumeAreas(drive_);
    Zero(disk, SystemAreas(drive_));
    if (CNativeSystemObject{}.IsVista()) {
      Settle(disk);
      RescanAndRefresh(storage_);
    }
    {
      const DismountedVolumes dismounted{drive_, {0, drive_.capacity}};
      Zero(disk, volume_areas);
    }
    return Settle(disk);
  }

  static NTSTATUS Settle(CNativeDevice& disk) {
    UpdateProperties(disk, 0, kPauseMilliseconds);
    return FindNewDevices(disk, kPauseMilliseconds);
  }

  NTSTATUS InitializeAs(DriveKind kind, NTSTATUS otherwise) {
    if (kind == DriveKind::kUninitialized || !drive_.IsDisk()) return otherwise;
    drive_.kind = DriveKind::kUninitialized;
    if (kind == DriveKind::kBasicMbr) return storage_.InitializeBasicDisk(&drive_);
    if (kind == DriveKind::kBasicGpt) return storage_.InitializeGptDisk(&drive_);
    WriteBootRecordIfMissing(storage_, drive_.name);
    return storage_.InitializeDynamicDisk(&drive_);
  }

  CStorageLib& storage_;
  CDrive& drive_;
  const base::Pages zeros_{kEndSize};
  NTSTATUS first_failure_ = STATUS_SUCCESS;
};

}  // namespace

NTSTATUS CStorageLib::ClearDrive(CDrive* drive, bool create_superfloppy) {
  LockedOperation operation{*this, trace::kClearDrive};
  return operation.On(drive).With(trace::kCreateSuperfloppy, create_superfloppy).Run([&] {
    if (drive == nullptr) return kStorageErrors.InvalidParameter();
    return Clearing(*this, *drive).Run(create_superfloppy);
  });
}

}  // namespace storage
