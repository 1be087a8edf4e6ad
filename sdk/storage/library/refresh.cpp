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

// How a listing ends that another writer's turn has kept from beginning.
constexpr NTSTATUS kModelBusy = STATUS_DEVICE_BUSY;

// Only the enumeration that builds the model is traced. The lists are the caller's own. The
// dynamic-disk handler lets go of the model lock while it asks its service: the writers' lock that
// the caller holds keeps the model as it is meanwhile.
NTSTATUS EnumerateInto(const CStorage& storage, DriveList& drives, VolumeList& volumes,
                       bool traced) {
  volumes.clear();
  drives.clear();
  basement::CCommuncation::Instance().ResetCancel();
  std::optional<basement::CMethodPublisher> method;
  if (traced) method.emplace(trace::kInitializeStorage);

  const NTSTATUS status = EnumerateDevices(
      storage.GetDeviceClassMask(), CStorageLib::CSMember::Instance().dynamic_disk_handler.get(),
      method ? &*method : nullptr, drives, volumes);
  return method ? method->Result(status) : status;
}

bool IsEmpty(const CStorage::CStorageMember& model) {
  return model.drives.empty() && model.volumes.empty();
}

// The first listing shows what it has found even when it has failed: there is nothing else.
NTSTATUS BuildStorageModel(CStorage& storage) try {
  const ModelLock locked{storage};
  DriveList drives;
  VolumeList volumes;
  const NTSTATUS listed = EnumerateInto(storage, drives, volumes, /*traced=*/true);
  CStorage::CStorageMember& model = GetStorageMember();
  model.drives = std::move(drives);
  model.volumes = std::move(volumes);
  return listed;
} catch (const std::bad_alloc&) {
  return kStorageErrors.OutOfMemory();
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

// A refresh that another writer's turn keeps from listing records no error, which would be the
// one of the running operation.
NTSTATUS RefreshInTurn(CStorage& storage, CVolume** found, const CDrive* search_drive,
                       uint64_t wanted_size, WritersLock::Turn turn, NTSTATUS* listed) try {
  if (found != nullptr) *found = nullptr;
  NTSTATUS ignored = STATUS_SUCCESS;
  NTSTATUS& outcome = listed != nullptr ? *listed : ignored;
  const WritersLock writing{turn};
  if (!writing.held()) {
    outcome = kModelBusy;
    return STATUS_SUCCESS;
  }
  const ModelLock locked{storage};
  DriveList drives;
  VolumeList volumes;
  outcome = EnumerateInto(storage, drives, volumes, /*traced=*/false);
  if (!NT_SUCCESS(outcome)) return STATUS_SUCCESS;
  CStorage::CStorageMember& model = GetStorageMember();
  const std::vector<CVolume*> appeared =
      MergeStorageModel(model.drives, model.volumes, std::move(drives), std::move(volumes));
  if (found == nullptr || search_drive == nullptr) return STATUS_SUCCESS;

  const auto match = std::ranges::find_if(appeared, [&](const CVolume* volume) {
    return IsWanted(*volume, *search_drive, wanted_size);
  });
  if (match != appeared.end()) *found = *match;
  return STATUS_SUCCESS;
} catch (const std::bad_alloc&) {
  const NTSTATUS status = kStorageErrors.OutOfMemory();
  if (listed != nullptr) *listed = status;
  return status;
}

}  // namespace

NTSTATUS RefreshStorageModel(CStorage& storage, CVolume** found, const CDrive* search_drive,
                             uint64_t wanted_size) {
  return RefreshInTurn(storage, found, search_drive, wanted_size, WritersLock::Turn::kWait,
                       nullptr);
}

NTSTATUS UpdateStorageModel(CStorage& storage, bool collect, DeviceClasses classes) {
  bool empty = false;
  {
    const ModelLock locked{storage};
    if (classes.bits() != 0) storage.SetDeviceClassMask(classes);
    empty = IsEmpty(GetStorageMember());
  }
  // Until the first listing has ended there is nothing to read, so it is waited for.
  using enum WritersLock::Turn;
  const WritersLock writing{empty ? kWait : kTry};
  if (!writing.held()) return kModelBusy;
  NTSTATUS listed = STATUS_SUCCESS;
  if (IsEmpty(GetStorageMember())) {
    listed = BuildStorageModel(storage);
  } else {
    RefreshInTurn(storage, nullptr, nullptr, 0, kTry, &listed);
  }
  if (collect) storage.CollectGarbage();
  return listed;
}

NTSTATUS CStorageLib::Enumerate(DriveList& drives, VolumeList& volumes) {
  const WritersLock writing;
  const ModelLock locked{*this};
  EnumerateInto(*this, drives, volumes, /*traced=*/false);
  return STATUS_SUCCESS;
}

const DriveList& CStorageLib::GetDrives(bool collect, DeviceClasses classes) {
  UpdateStorageModel(*this, collect, classes);
  return GetStorageMember().drives;
}

const VolumeList& CStorageLib::GetVolumes(bool collect, DeviceClasses classes) {
  UpdateStorageModel(*this, collect, classes);
  return GetStorageMember().volumes;
}

// Neither waits for another thread that changes the model; that one lists the devices at its end.
NTSTATUS CStorageLib::Refresh() {
  const WritersLock writing{WritersLock::Turn::kTry};
  if (!writing.held()) return STATUS_SUCCESS;
  const NTSTATUS refreshed = RefreshStorageModel(*this);
  const ModelLock locked{*this};
  if (!NT_SUCCESS(refreshed)) GetStorageMember().ClearModel();
  CollectGarbage();
  return STATUS_SUCCESS;
}

bool CStorageLib::Rescan() {
  const bool reenumerated = ReenumerateDevices();
  const WritersLock writing{WritersLock::Turn::kTry};
  if (!writing.held()) return reenumerated;
  RefreshStorageModel(*this);
  CollectGarbage();
  return reenumerated;
}

// What the garbage holds may still be pointed to by a writer at work, or by a thread that waits
// for its turn with what it has read under the model lock; it waits for the next time.
void CStorageLib::CollectGarbage() {
  const WritersLock writing{WritersLock::Turn::kTry};
  if (!writing.held()) return;
  const ModelLock locked{*this};
  if (CSMember::Instance().released_readers != 0) return;
  basement::CGarbageCollector::Instance().DeleteAll();
}

}  // namespace storage
