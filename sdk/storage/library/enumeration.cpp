#include "sdk/storage/library/enumeration.h"

#include <algorithm>
#include <new>

#include "base/scope_exit.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/library/device_installation.h"
#include "sdk/storage/library/storage_lib.h"
#include "sdk/storage/model/model_order.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/query/disk_functional.h"
#include "sdk/storage/query/region_completion.h"
#include "sdk/storage/query/volume_device_functional.h"
#include "sdk/storage/query/volume_functional.h"

namespace storage {
namespace {

using basement::CUString;
using windows_system::WithNtPrefix;

// Hosts and handlers name disks by number, so one that has none of its own must not pass for disk
// 0. It gets a number from here on, which real disks do not reach and which still fits a byte.
constexpr uint32_t kFirstSubstituteNumber = 192;

// A drive goes by the path of its interface, which unlike the device behind it is never handed on
// to another drive. It is kept in the form that the native interface takes.
std::unique_ptr<CDrive> NewDrive(const CUString& interface_path) {
  auto drive = std::make_unique<CDrive>();
  drive->name = WithNtPrefix(interface_path);
  return drive;
}

bool IsDynamic(const std::unique_ptr<CDrive>& drive) { return drive->kind == DriveKind::kDynamic; }

// A handler that finds a disk removes the volumes of its partitions. Its service knows nothing of
// the volumes of a foreign disk, and need not know those of a disk that is there but offline.
bool IsDescribedByHandler(const CDrive& drive) {
  const bool has_partitions = std::ranges::any_of(drive.volumes, [](const auto& volume) {
    return volume->flags.Has(VolumeFlag::kPartition) && !volume->flags.Has(VolumeFlag::kHidden);
  });
  const bool is_present = drive.bytes_per_sector != 0;
  return !has_partitions &&
         !(is_present && drive.flags.Has(DriveFlag::kForeign | DriveFlag::kOffline));
}

class Enumeration {
 public:
  Enumeration(DeviceClasses classes, CDynamicDiskHandler* handler,
              basement::CMethodPublisher* trace, DriveList& drives, VolumeList& volumes)
      : classes_(classes), handler_(handler), trace_(trace), drives_(drives), volumes_(volumes) {}

  enum class Outcome { kComplete, kCancelled, kIncomplete };

  Outcome Run() {
    using enum DeviceClass;
    if (Wants(kDisks)) AddDisks();
    if (Wants(kCdDvdDrives)) {
      Visit(storage::kCdDvdDrives, StorageMessage::kCdRomProgress,
            [&](auto& path) { AddMediaDrive(path, VolumeFlag::kOnCdDvd); });
    }
    if (Wants(kFloppyDrives)) {
      Visit(storage::kFloppyDrives, StorageMessage::kFloppyProgress,
            [&](auto& path) { AddMediaDrive(path, VolumeFlag::kOnFloppy); });
    }
    if (Wants(kCdDvdDrives | kFloppyDrives)) {
      Visit(kVolumes, StorageMessage::kVolumeProgress, [&](auto& path) { AddOtherVolume(path); });
    }
    if (Cancelled()) return Outcome::kCancelled;
    return unlisted_ ? Outcome::kIncomplete : Outcome::kComplete;
  }

 private:
  bool Wants(DeviceClasses any) const { return classes_ == DeviceClass::kAll || classes_.Has(any); }

  // Stays true once it was: what was queried under a cancellation may be incomplete.
  bool Cancelled() { return cancelled_ = cancelled_ || basement::IsCancelled(); }

  template <typename Add>
  void Visit(const DeviceFamily& family, int32_t progress_code, Add add) {
    std::vector<CUString> paths;
    if (Cancelled()) return;
    if (!EnumerateDeviceInterfaces(family, &paths)) {
      unlisted_ = true;
      return;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
      basement::PostValue(progress_code, static_cast<int32_t>(i * 100 / paths.size()));
      if (Cancelled()) return;
      add(paths[i]);
    }
  }

  bool Query(CStorageFunctional& functional, CStorageObject& object, CDeviceOpener* opener) {
    CUString path = object.name;
    return functional.QueryDevice(&object, &path, &buffer_, nullptr, opener) == STATUS_SUCCESS;
  }

  void Publish(const CDrive& drive) {
    if (trace_ != nullptr) drive.Publish(*trace_, true);
  }

  void Renumber(CDrive& drive) const {
    drive.disk_number = UnusedDiskNumber(drives_, kFirstSubstituteNumber);
    for (const auto& region : drive.regions) region->disk_number = drive.disk_number;
  }

  void ListVolumes(const CDrive& drive, bool hidden_only = false) {
    for (const auto& volume : drive.volumes) {
      if (hidden_only && !volume->flags.Has(VolumeFlag::kHidden)) continue;
      if (std::ranges::count(volumes_, volume) == 0) volumes_.push_back(volume);
    }
  }

  // However this ends, no dynamic disk is left with free space that its service has not confirmed.
  void AddDisks() {
    const base::ScopeExit withhold{[&] {
      for (const auto& drive : drives_) {
        if (IsDynamic(drive) && !IsDescribedByHandler(*drive)) WithholdFreeSpace(*drive);
      }
    }};
    Visit(kDisks, StorageMessage::kDiskProgress, [&](auto& path) { AddDisk(path); });
    if (!Cancelled() && std::ranges::any_of(drives_, IsDynamic)) AddDynamicVolumes();
  }

  void AddDisk(const CUString& path) {
    std::unique_ptr<CDrive> drive = NewDrive(path);
    const bool queried = Query(disk_functional_, *drive, &opener_);
    if (Cancelled()) return;
    if (!queried) Renumber(*drive);
    if (handler_ != nullptr && handler_->GetDiskStatus(drive.get()) == STATUS_REQUEST_ABORTED) {
      basement::CCommuncation::Instance().ResetCancel();
    }
    Publish(*drive);
    if (!queried && handler_ == nullptr) return;

    const CDrive& added = *drives_.emplace_back(std::move(drive));
    ListVolumes(added, added.kind == DriveKind::kDynamic);
  }

  void AddDynamicVolumes() {
    const bool without_service = handler_ != nullptr && !handler_->Refresh(drives_, volumes_);
    for (const auto& drive : drives_) {
      if (!IsDynamic(drive)) continue;
      if (without_service) ListVolumes(*drive);
      Publish(*drive);
    }
  }

  void AddMediaDrive(const CUString& path, VolumeFlag medium) {
    std::unique_ptr<CDrive> drive = NewDrive(path);
    const bool queried = Query(media_functional_, *drive, &opener_);
    Publish(*drive);
    if (!queried) return;
    for (const auto& volume : drive->volumes) volume->flags = medium;
    AddDriveWithVolume(std::move(drive));
  }

  void AddDriveWithVolume(std::unique_ptr<CDrive> drive) {
    if (drive->IsDisk() && UnusedDiskNumber(drives_, drive->disk_number) != drive->disk_number) {
      Renumber(*drive);
    }
    ListVolumes(*drives_.emplace_back(std::move(drive)));
  }

  // Systems differ in the case in which they write the names of devices.
  bool IsWantedVolume(const CUString& path) const {
    const bool is_partition = path.ContainsNoCase(L"storage") && path.ContainsNoCase(L"volume");
    return !is_partition &&
           (!path.ContainsNoCase(L"floppy") || Wants(DeviceClass::kFloppyDrives)) &&
           (!path.ContainsNoCase(L"cdrom") || Wants(DeviceClass::kCdDvdDrives));
  }

  // A volume that lies on none of the drives so far, as that of a RAM disk, is a drive of its own.
  void AddOtherVolume(const CUString& path) {
    if (!IsWantedVolume(path)) return;
    CVolume probe;
    probe.name = WithNtPrefix(path);
    if (!Query(volume_functional_, probe, &opener_) || probe.flags.Has(VolumeFlag::kOnDisk)) return;
    if (std::ranges::any_of(volumes_,
                            [&](const auto& known) { return known->name == probe.name; })) {
      return;
    }

    std::unique_ptr<CDrive> drive = NewDrive(path);
    const bool queried = Query(media_functional_, *drive, nullptr);
    Publish(*drive);
    if (queried) AddDriveWithVolume(std::move(drive));
  }

  const DeviceClasses classes_;
  CDynamicDiskHandler* const handler_;
  basement::CMethodPublisher* const trace_;
  DriveList& drives_;
  VolumeList& volumes_;
  bool cancelled_ = false;
  bool unlisted_ = false;  // A class of devices could not be listed, in full or at all.

  CDeviceOpener opener_;
  QueryBuffer buffer_;
  CDiskFunctional disk_functional_;
  CVolumeDeviceFunctional media_functional_;
  CVolumeFunctional volume_functional_;
};

}  // namespace

NTSTATUS EnumerateDevices(DeviceClasses classes, CDynamicDiskHandler* handler,
                          basement::CMethodPublisher* trace, DriveList& drives,
                          VolumeList& volumes) try {
  using enum Enumeration::Outcome;
  const Enumeration::Outcome outcome = Enumeration(classes, handler, trace, drives, volumes).Run();
  if (outcome == kCancelled) return kStorageErrors.Aborted();
  SortStorageModel(drives, volumes);
  // Recorded again, since the devices queried since then may have recorded errors of their own.
  if (outcome == kIncomplete) return kStorageErrors.Unsuccessful(StorageError::kNotAvailable);
  return STATUS_SUCCESS;
} catch (const std::bad_alloc&) {
  return kStorageErrors.OutOfMemory();
}

}  // namespace storage
