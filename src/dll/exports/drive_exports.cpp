// Start-up and shut-down, and the view of the drives.
#include <utility>

#include "kvqxurm.h"
#include "src/dll/drives/drive_list.h"
#include "src/dll/drives/engine_wrapper.h"
#include "src/dll/drives/records.h"
#include "src/dll/drives/start_up.h"
#include "src/dll/exports/boundary.h"

int InitUrm() {
  return Guarded([] { return CUrmDllEntry{}.Init(); });
}

int DeinitUrm() {
  Guarded([] { return CUrmDllEntry{}.Deinit(); });
  return 1;
}

int RefreshDrives() {
  return Guarded([] {
    NTSTATUS listed = STATUS_SUCCESS;
    GetDriveList(DriveListing::kRefresh, &listed);
    return NT_SUCCESS(listed) ? 1 : 0;
  });
}

int GetDriveCount() {
  return Guarded([] { return std::ssize(GetDriveList()); });
}

int GetDriveRegionsCount(uint32_t drive_id) {
  return Guarded([&] {
    const CTBEngineWrapper selected{drive_id, CTBEngineWrapper::By::kId};
    return selected.IsValid() ? std::ssize(selected.drive().regions) : 0;
  });
}

int GetDriveProparty(int position, DriveRecord** record) {
  if (record == nullptr) return 0;
  UniqueDriveRecord described = Guarded([&] { return DescribeDrive(position); });
  *record = described.release();
  return *record != nullptr;
}

void FreeDriveProparty(DriveRecord** record) {
  if (record != nullptr) DriveRecordDeleter{}(std::exchange(*record, nullptr));
}

int GetRegionProparty(uint32_t drive_id, int region_index, RegionRecord** record) {
  static RegionRecord shared;
  if (record == nullptr) return 0;
  const auto described = Guarded([&] { return DescribeRegion(drive_id, region_index); });
  shared = described.value_or(RegionRecord{});
  *record = described ? &shared : nullptr;
  return described.has_value();
}
