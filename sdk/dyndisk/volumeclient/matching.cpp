#include "sdk/dyndisk/volumeclient/matching.h"

#include "base/text.h"
#include "sdk/storage/model/dynamic_disk_handler.h"

namespace storage {
namespace {

using volumeclient::CDisk;
using volumeclient::DiskRecord;
using volumeclient::DiskType;

bool IsAbsent(const DiskRecord& disk) {
  return base::EqualsIgnoreCase(disk.name, L"missing") ||
         base::EqualsIgnoreCase(disk.name, L"failed");
}

bool IsNumber(std::wstring_view text) {
  return !text.empty() && text.find_first_not_of(L"0123456789") == text.npos;
}

bool HasAddressOf(const DiskRecord& disk, const CDrive& drive) {
  return disk.port == drive.port && disk.path_id == drive.path_id && disk.lun == drive.lun;
}

}  // namespace

std::optional<CDisk> MatchDisk(const std::vector<CDisk>& disks, const CDrive& drive) {
  if (!drive.IsDisk()) return std::nullopt;
  const bool has_device = !IsNumber(drive.name);
  std::optional<CDisk> by_address;
  for (const CDisk& disk : disks) {
    const DiskRecord& record = disk.record();
    if (record.type == DiskType::kCdRom || record.type == DiskType::kDvd) continue;
    uint32_t number = 0;
    if (!has_device || IsAbsent(record)) {
      if (drive.name.view() == NameById(disk)) return disk;
    } else if (NT_SUCCESS(CDynamicDiskHandler::GetDiskNumber(&number, record.name))) {
      if (number == drive.disk_number) return disk;
    } else if (!by_address && HasAddressOf(record, drive)) {
      by_address = disk;
    }
  }
  return by_address;
}

std::optional<volumeclient::CVolume> MatchVolume(const std::vector<volumeclient::CVolume>& volumes,
                                                 const CVolume& volume) {
  for (const volumeclient::CVolume& candidate : volumes) {
    const bool matches = candidate.name().empty() ? volume.name.view() == NameById(candidate)
                                                  : volume.guid_path.view() == candidate.name();
    if (matches) return candidate;
  }
  return std::nullopt;
}

}  // namespace storage
