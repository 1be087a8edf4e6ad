// The operations that the dynamic-disk handler carries out.
#include <algorithm>

#include "sdk/foundation/communication.h"
#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/library/shared_state.h"

namespace storage {
namespace {

using Handler = CDynamicDiskHandler;

bool IsGiven(const CStorageObject* object) { return object != nullptr; }
bool IsGiven(const SpannedDiskEntry& disk) { return disk.drive != nullptr; }

template <typename T>
bool IsGiven(const std::vector<T>& list) {
  return !list.empty() && std::ranges::all_of(list, [](const T& item) { return IsGiven(item); });
}

// Whether there is a handler, and something to hand to it.
NTSTATUS Require(const auto&... objects) {
  if (DynamicDiskHandler() == nullptr) {
    return kStorageErrors.Unsuccessful(StorageError::kNotAvailable);
  }
  return (IsGiven(objects) && ...) ? STATUS_SUCCESS : kStorageErrors.InvalidParameter();
}

// A disk may have changed even when the handler has failed.
NTSTATUS AfterDiskChange(CStorageLib& storage, NTSTATUS status) {
  AbsorbCancellation(status);
  RescanAndRefresh(storage);
  return status;
}

NTSTATUS AfterVolumeChange(CStorage& storage, NTSTATUS status) {
  if (status == STATUS_SUCCESS) RefreshStorageModel(storage);
  return status;
}

// How a new volume is told from the others, and what becomes of it.
struct NewVolume {
  const CDrive* drive;
  uint64_t size;
  wchar_t letter;
  CVolume** destination;
};

// The volume is looked for at the size that the service has given it, where the handler knows it.
NTSTATUS AfterCreation(CStorage& storage, NTSTATUS status, const NewVolume& wanted) {
  const uint64_t created_size = DynamicDiskHandler()->TakeCreatedSize();
  if (status != STATUS_SUCCESS) return status;
  CVolume* volume = nullptr;
  RefreshStorageModel(storage, &volume, wanted.drive,
                      created_size != 0 ? created_size : wanted.size);
  if (wanted.destination != nullptr) *wanted.destination = volume;
  if (volume == nullptr || !IsDriveLetter(wanted.letter)) return STATUS_SUCCESS;
  return storage.AssignDriveLetter(volume, wanted.letter);
}

NTSTATUS Convert(CStorageLib& storage, trace::Id id, NTSTATUS (Handler::*convert)(CDrive*),
                 CDrive* drive) {
  return LockedOperation(storage, id).On(drive).Run([&] {
    RETURN_IF_FAILED(Require(drive));
    DynamicDiskHandler()->ClearReadOnly(drive);
    return AfterDiskChange(storage, (DynamicDiskHandler()->*convert)(drive));
  });
}

// Leaves the argument to the handler.
template <typename Object>
NTSTATUS RunUnpublished(CStorage& storage, NTSTATUS (Handler::*change)(Object*), Object* object) {
  const WritersLock writing;
  const ModelLock locked{storage};
  basement::BeginOperation();
  RETURN_IF_FAILED(Require());
  return Guarded(
      [&] { return AfterVolumeChange(storage, (DynamicDiskHandler()->*change)(object)); });
}

}  // namespace

bool CStorageLib::HasDynamicDiskHandler() const { return DynamicDiskHandler() != nullptr; }

bool CStorageLib::IsVdsAvailable() const {
  const auto& system = CSMember::Instance().system;
  return system != nullptr && system->IsServer2003OrLater();
}

NTSTATUS CStorageLib::InitializeDynamicDisk(CDrive* drive) {
  return Convert(*this, trace::kInitializeDynamicDisk, &Handler::ConvertToDynamic, drive);
}

NTSTATUS CStorageLib::ConvertToBasicDisk(CDrive* drive) {
  return Convert(*this, trace::kInitializeBasicDisk, &Handler::ConvertToBasic, drive);
}

NTSTATUS CStorageLib::ImportDynamicDisks(const DriveSelection& drives) {
  return LockedOperation(*this, trace::kImportDynamicDisks).On(drives).Run([&] {
    RETURN_IF_FAILED(Require(drives));
    return AfterDiskChange(*this, DynamicDiskHandler()->ImportForeignDisks(drives));
  });
}

NTSTATUS CStorageLib::ReactivateDisk(CDrive* drive) {
  return RunUnpublished(*this, &Handler::Reactivate, drive);
}

NTSTATUS CStorageLib::RemoveMissingDisk(CDrive* drive) {
  return RunUnpublished(*this, &Handler::RemoveMissingDisk, drive);
}

NTSTATUS CStorageLib::VolumeClientOnlyOperation(CVolume* volume) {
  return RunUnpublished(*this, &Handler::VolumeClientOnlyOperation, volume);
}

NTSTATUS CStorageLib::CreateSimpleVolume(CDrive* drive, uint64_t size, wchar_t letter,
                                         CVolume** created) {
  LockedOperation operation{*this, trace::kCreateSimpleVolume};
  return operation.On(drive).With(trace::kSize, size).Run([&] {
    RETURN_IF_FAILED(Require(drive));
    return AfterCreation(*this, DynamicDiskHandler()->CreateSimpleVolume(drive, size),
                         {drive, size, letter, created});
  });
}

NTSTATUS CStorageLib::CreateStripedVolume(const DriveSelection& drives, uint64_t size,
                                          wchar_t letter, CVolume** created) {
  LockedOperation operation{*this, trace::kCreateStripedVolume};
  return operation.On(drives).With(trace::kSize, size).Run([&] {
    RETURN_IF_FAILED(Require(drives));
    return AfterCreation(*this, DynamicDiskHandler()->CreateStripedVolume(drives, size),
                         {drives.front(), size, letter, created});
  });
}

NTSTATUS CStorageLib::CreateMirroredVolume(CDrive* first, CDrive* second, uint64_t size,
                                           wchar_t letter, CVolume** created) {
  LockedOperation operation{*this, trace::kCreateMirroredVolume};
  return operation.On(first).On(second).With(trace::kSize, size).Run([&] {
    RETURN_IF_FAILED(Require(first, second));
    return AfterCreation(*this, DynamicDiskHandler()->CreateMirroredVolume(first, second, size),
                         {first, size, letter, created});
  });
}

NTSTATUS CStorageLib::CreateSpannedVolume(const SpannedDiskList& disks, uint64_t total_size,
                                          wchar_t letter, CVolume** created) {
  LockedOperation operation{*this, trace::kCreateSpannedVolume};
  return operation.On(disks).With(trace::kSize, total_size).Run([&] {
    RETURN_IF_FAILED(Require(disks));
    return AfterCreation(*this, DynamicDiskHandler()->CreateSpannedVolume(disks, total_size),
                         {disks.front().drive, total_size, letter, created});
  });
}

NTSTATUS CStorageLib::CreateRaid5Volume(const DriveSelection& drives, uint64_t size_per_disk,
                                        uint64_t volume_size, wchar_t letter, CVolume** created) {
  LockedOperation operation{*this, trace::kCreateRaid5Volume};
  return operation.On(drives).With(trace::kSize, volume_size).Run([&] {
    RETURN_IF_FAILED(Require(drives));
    const NTSTATUS status =
        DynamicDiskHandler()->CreateRaid5Volume(drives, size_per_disk, volume_size);
    return AfterCreation(*this, status, {drives.front(), volume_size, letter, created});
  });
}

NTSTATUS CStorageLib::AddMirror(CVolume* volume, CDrive* drive, CVolume** created) {
  return LockedOperation(*this, trace::kAddMirror).On(volume).On(drive).Run([&] {
    RETURN_IF_FAILED(Require(volume, drive));
    RETURN_IF_FAILED(AfterVolumeChange(*this, DynamicDiskHandler()->AddMirror(volume, drive)));
    // The volume stays the same object, so no search for a new one would find it.
    if (created != nullptr) *created = drive->SharesRegionWithVolume(volume) ? volume : nullptr;
    return STATUS_SUCCESS;
  });
}

NTSTATUS CStorageLib::RemoveMirror(CVolume* volume, CDrive* drive) {
  return LockedOperation(*this, trace::kRemoveMirror).On(volume).On(drive).Run([&] {
    RETURN_IF_FAILED(Require(volume, drive));
    return AfterVolumeChange(*this, DynamicDiskHandler()->RemoveMirror(volume, drive));
  });
}

NTSTATUS CStorageLib::SplitMirror(CVolume* volume, CDrive* drive, wchar_t letter) {
  return LockedOperation(*this, trace::kSplitMirror).On(volume).Run([&] {
    RETURN_IF_FAILED(Require(volume, drive));
    return AfterVolumeChange(*this, DynamicDiskHandler()->BreakMirror(volume, drive, letter));
  });
}

NTSTATUS CStorageLib::DeleteVolume(CVolume* volume) {
  return LockedOperation(*this, trace::kDeleteVolume).On(volume).Run([&] {
    RETURN_IF_FAILED(Require(volume));
    return AfterVolumeChange(*this, DynamicDiskHandler()->DeleteVolume(volume));
  });
}

NTSTATUS CStorageLib::GrowVolume(CVolume* volume, int64_t bytes, const SpannedDiskList* disks) {
  LockedOperation operation{*this, trace::kGrowVolume};
  return operation.On(volume).With(trace::kBytesToGrow, bytes).Run([&] {
    RETURN_IF_FAILED(Require(volume));
    return AfterVolumeChange(*this, DynamicDiskHandler()->ResizeVolume(volume, bytes, disks));
  });
}

}  // namespace storage
