// The jobs on disks, regions and the free space of volumes.
#include "kvqxurm.h"
#include "sdk/storage/library/storage_lib.h"
#include "src/dll/boot/total_erase.h"
#include "src/dll/drives/engine_wrapper.h"
#include "src/dll/drives/records.h"
#include "src/dll/exports/boundary.h"
#include "src/dll/jobs/device_wiping.h"
#include "src/dll/jobs/free_space_wiping.h"
#include "src/dll/log/library_log.h"
#include "src/dll/system/os_info.h"

namespace {

std::optional<std::wstring> DeviceNameOf(uint32_t drive_id) {
  const CTBEngineWrapper selected{drive_id, CTBEngineWrapper::By::kId};
  if (!selected.IsValid()) return std::nullopt;
  return selected.drive().name.str();
}

// A GPT's tables and a dynamic disk's database have no volume either, but they are not free.
bool BelongsToTheScheme(uint32_t drive_id, int region_index) {
  const RegionType type = CTBEngineWrapper{drive_id, region_index}.GetRegionType();
  return type == RegionType::kReserved || type == RegionType::kDynamicArea;
}

// The list may be older than the disk: another program may have partitioned the space since.
bool IsStillFree(uint32_t drive_id, int region_index) {
  const CTBEngineWrapper selected{drive_id, region_index};
  const NTSTATUS status = storage::CheckRangeIsFree(selected.drive(), selected.region().range());
  if (NT_SUCCESS(status)) return true;
  Log(kLogError, L"%s: Region %d ist nicht mehr frei (0x%08X).", L"CUrm::EraseRegion", region_index,
      status);
  return false;
}

bool EraseRange(const RegionRecord& region, const DeviceOrder& order) {
  CDiskWiping job{region.device_name, order};
  job.SetEraseRange(region.start, region.length);
  return job.StartProcessing();
}

bool EraseVolume(const RegionRecord& region, const DeviceOrder& order) {
  if (region.system_volume == 0) return CVolumeWiping{region.volume_path, order}.StartProcessing();
  BootEraseRecord boot_erase{};
  boot_erase.simulate = order.analyze_only;
  boot_erase.method = order.method;
  return ScheduleVolumeErase(boot_erase, std::wstring{region.drive_letter, L':'});
}

}  // namespace

int EraseDisk(uint32_t drive_id, uint32_t method, int analyze_only, DiskEraseCallback callback) {
  const LogScope scope{L"CUrm::EraseDisk", LogScope::kOuter};
  return Guarded([&] {
    const bool bring_online = !analyze_only && IsServer2008OrLater();
    const std::optional<std::wstring> name = DeviceNameOf(drive_id);
    if (!name) {
      if (bring_online) CUrm::SetDiskOnlineIfItIsOffline(drive_id);  // Logs the unknown id.
      return false;
    }
    CDiskWiping job{*name, {method, analyze_only != 0, callback}};
    if (bring_online) job.BringOnlineFirst(drive_id);
    return job.StartProcessing();
  });
}

int EraseRegion(uint32_t drive_id, int region_index, uint32_t method, int analyze_only,
                DiskEraseCallback callback) {
  const LogScope scope{L"CUrm::EraseRegion", LogScope::kOuter};
  return Guarded([&] {
    const std::optional<RegionRecord> region = DescribeRegion(drive_id, region_index);
    if (!region || region->kind == KVQX_REGION_UNUSABLE) return false;
    const DeviceOrder order{method, analyze_only != 0, callback};
    if (region->kind == KVQX_REGION_VOLUME) return EraseVolume(*region, order);
    return !BelongsToTheScheme(drive_id, region_index) && IsStillFree(drive_id, region_index) &&
           EraseRange(*region, order);
  });
}

int EraseFreespace(const FreespaceRequest* request) {
  const LogScope scope{L"CUrm::EraseFreespace", LogScope::kOuter};
  if (request == nullptr) return 0;
  return Guarded([&] {
    const auto region = DescribeRegion(request->drive_id, request->region_index);
    return region && CFreeSpaceWiping{*region, *request}.StartProcessing();
  });
}
