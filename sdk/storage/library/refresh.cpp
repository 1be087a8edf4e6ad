// Building the model and keeping it up to date.
#include <algorithm>
#include <new>
#include <optional>

#include "sdk/foundation/communication.h"
#include "sdk/foundation/garbage_collector.h"
#include "sdk/storage/library/enumeration.h"
#include "sdk/storage/library/model_merge.h"
#include "sdk/storage/library/shared_state.h"
#include "sdk/storage/library/storage_member.h"
#include "sdk/storage/model/vocabulary.h"

namespace storage {
namespace {

// A new partition is rounded to the alignment, so it is looked for within this part of its size.
constexpr uint64_t kSizeToleranceDivisor = 98;

// Only the enumeration that builds the model itself is traced.
NTSTATUS EnumerateInto(const CStorage& storage, DriveList& drives, VolumeList& volumes,
                       base::CriticalSection* unlocked = nullptr) {
  volumes.clear();
  drives.clear();
  basement::CCommuncation::Instance().ResetCancel();
  std::optional<basement::CMethodPublisher> method;
  if (&drives == &GetStorageMember().drives && &volumes == &GetStorageMember().volumes) {
    method.emplace(trace::kInitializeStorage);
  }

  const NTSTATUS status = EnumerateDevices(
      storage.GetDeviceClassMask(), CStorageLib::CSMember::Instance().dynamic_disk_handler.get(),
      method ? &*method : nullptr, drives, volumes, unlocked);
  return method ? method->Result(status) : status;
}

bool IsWanted(const CVolume& volume, const CDrive& drive, uint64_t wanted_size) {
  const bool on_disk = volume.flags.Has(VolumeFlag::kOnDisk);
  const bool on_drive = std::ranges::any_of(volume.extents, [&](const CRegion* extent) {
    return extent->drive->IsSameDrive(drive) && extent->drive->IsDisk() == on_disk;
  });
  if (!on_drive || !on_disk) return on_drive;

  const auto is_near = [&](uint64_t size) {
    const auto [smaller, larger] = std::minmax(size, wanted_size);
    return larger - smaller <= wanted_size / kSizeToleranceDivisor;
  };
  // The extents of a mirror hold everything twice, and those of a RAID-5 volume its parity too. Not
  // every back end marks the latter.
  if (volume.flags.Has(VolumeFlag::kMirrored)) return is_near(volume.capacity);
  return is_near(volume.Size()) ||
         (volume.flags.Has(VolumeFlag::kDynamic) && is_near(volume.capacity));
}

}  // namespace

NTSTATUS RefreshStorageModel(CStorage& storage, CVolume** found, const CDrive* search_drive,
                             uint64_t wanted_size) try {
  if (found != nullptr) *found = nullptr;
  // Unless the caller holds the model, the dynamic-disk service is asked without the model's lock,
  // so that a service that is slow to answer holds none of the model's readers. A caller that looks
  // for a new volume holds it: a listing that another one overtakes would not tell of it.
  base::CriticalSection& model_lock = CStorageLib::CSMember::Instance().model_lock;
  base::CriticalSection* const unlocked =
      found == nullptr && model_lock.EntriesHere() == 0 ? &model_lock : nullptr;
  const ModelLock locked{storage};
  CStorage::CStorageMember& model = GetStorageMember();
  const uint32_t listing = ++model.listings_begun;
  DriveList drives;
  VolumeList volumes;
  const NTSTATUS listed = EnumerateInto(storage, drives, volumes, unlocked);
  // Meanwhile another thread may have merged a listing that began later, and knows of a change
  // that this one may not. An operation that changes the disks meanwhile lists them afterwards.
  if (static_cast<int32_t>(listing - model.listing_shown) <= 0) return STATUS_SUCCESS;
  model.last_listing = listed;
  if (!NT_SUCCESS(listed)) return STATUS_SUCCESS;
  model.listing_shown = listing;
  const std::vector<CVolume*> appeared =
      MergeStorageModel(model.drives, model.volumes, std::move(drives), std::move(volumes));
  if (found == nullptr || search_drive == nullptr) return STATUS_SUCCESS;

  const auto match = std::ranges::find_if(appeared, [&](const CVolume* volume) {
    return IsWanted(*volume, *search_drive, wanted_size);
  });
  if (match != appeared.end()) *found = *match;
  return STATUS_SUCCESS;
} catch (const std::bad_alloc&) {
  const ModelLock locked{storage};
  return GetStorageMember().last_listing = kStorageErrors.OutOfMemory();
}

NTSTATUS CStorageLib::Enumerate(DriveList& drives, VolumeList& volumes) {
  const ModelLock locked{*this};
  GetStorageMember().last_listing = EnumerateInto(*this, drives, volumes);
  return STATUS_SUCCESS;
}

// Only the first listing, which builds the model, holds the model's lock throughout.
void CStorageLib::UpdateModel(bool collect, DeviceClasses classes) {
  {
    const ModelLock locked{*this};
    if (classes.bits() != 0) SetDeviceClassMask(classes);
    CStorageMember& model = GetStorageMember();
    if (model.drives.empty() && model.volumes.empty()) {
      model.listing_shown = ++model.listings_begun;
      Enumerate(model.drives, model.volumes);
      if (collect) CollectGarbage();
      return;
    }
  }
  RefreshStorageModel(*this);
  const ModelLock locked{*this};
  if (collect) CollectGarbage();
}

const DriveList& CStorageLib::GetDrives(bool collect, DeviceClasses classes) {
  UpdateModel(collect, classes);
  return GetStorageMember().drives;
}

const VolumeList& CStorageLib::GetVolumes(bool collect, DeviceClasses classes) {
  UpdateModel(collect, classes);
  return GetStorageMember().volumes;
}

NTSTATUS CStorageLib::Refresh() {
  const NTSTATUS refreshed = RefreshStorageModel(*this);
  const ModelLock locked{*this};
  if (!NT_SUCCESS(refreshed)) GetStorageMember().ClearModel();
  CollectGarbage();
  return STATUS_SUCCESS;
}

bool CStorageLib::Rescan() {
  const bool reenumerated = ReenumerateDevices();
  RefreshStorageModel(*this);
  const ModelLock locked{*this};
  CollectGarbage();
  return reenumerated;
}

void CStorageLib::CollectGarbage() { basement::CGarbageCollector::Instance().DeleteAll(); }

}  // namespace storage
