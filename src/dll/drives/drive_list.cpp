#include "src/dll/drives/drive_list.h"

#include <atomic>

#include "sdk/storage/library/storage_lib.h"
#include "sdk/storage/library/storage_member.h"
#include "sdk/storage/model/model_order.h"

storage::CStorage& RequireStorage() {
  storage::CStorage* const library = storage::GetStorage(basement::kStorageInterface);
  if (library == nullptr) throw std::runtime_error("storage was not initialized");
  return *library;
}

bool CompareDrives(const storage::CDrive* a, const storage::CDrive* b) {
  return std::pair{!a->IsDisk(), a->disk_number} < std::pair{!b->IsDisk(), b->disk_number};
}

storage::DriveSelection GetDriveList(DriveListing listing, NTSTATUS* listed) {
  using storage::DeviceClass;
  // The model's own list: a copy would go on naming drives that an operation has deleted. No lock
  // is held while the devices are listed, so that a reader is not held by a slow listing.
  static std::atomic<const storage::DriveList*> kept = nullptr;

  storage::CStorage& library = RequireStorage();
  const bool lists = kept == nullptr || listing == DriveListing::kRefresh;
  if (lists) {
    // Only a refresh may free what has gone: until then the drive view and its callers still point
    // to it, and after it nothing of the old list is held. The disk service is asked without the
    // model's lock, and while another thread changes the model the list stays as it was.
    const NTSTATUS status =
        storage::UpdateStorageModel(library, /*collect=*/listing == DriveListing::kRefresh,
                                    DeviceClass::kDisks | DeviceClass::kFloppyDrives);
    if (listed != nullptr) *listed = status;
    kept = &storage::GetStorageMember().drives;
  }
  const storage::ModelLock model_lock{library};
  storage::DriveSelection drives;
  for (const auto& drive : *kept.load()) drives.push_back(drive.get());
  storage::SortBy(drives, CompareDrives);
  return drives;
}
