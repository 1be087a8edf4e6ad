#pragma once

#include "base/text.h"
#include "sdk/foundation/error_information.h"
#include "sdk/storage/library/shared_state.h"
#include "tests/sdk/dyndisk/volumeclient/fixture.h"

namespace test {

// The storage object on a machine with a logical disk manager. Set the disks up, then call Refresh.
struct StorageMachine : ServiceMachine {
  using ServiceMachine::ServiceMachine;

  const storage::DriveList& Refresh() { return lib.GetDrives(true, storage::DeviceClass::kDisks); }

  storage::CDrive* Drive(const machine::ManagedDisk& disk) {
    storage::CDrive* const drive =
        disk.device
            ? lib.FindDriveByNumber(disk.device->number())
            : lib.FindDriveByName(std::to_wstring(service.Id(disk)), storage::NameKind::kName);
    REQUIRE(drive != nullptr);
    return drive;
  }

  storage::CVolume* Volume(const machine::DynamicVolume& volume) {
    storage::CVolume* const found = lib.FindVolumeByName(
        volume.IsRunning() ? volume.name() : std::to_wstring(service.Id(volume)),
        storage::NameKind::kName);
    REQUIRE(found != nullptr);
    return found;
  }

  // The regions as "flags:start+length", in hexadecimal and in MiB.
  std::wstring Regions(const machine::ManagedDisk& disk) {
    std::wstring text;
    for (const auto& region : Drive(disk)->regions) {
      text += base::Format(L"%s%x:%g+%g", text.empty() ? L"" : L" ", region->flags.bits(),
                           static_cast<double>(region->start) / kM,
                           static_cast<double>(region->length) / kM);
    }
    return text;
  }

  storage::CStorageLib lib;
  storage::CDynamicDiskHandler& handler =
      *storage::CStorageLib::CSMember::Instance().dynamic_disk_handler;
};

// Three empty dynamic disks with 64 MiB each to give.
struct ThreeDisks : StorageMachine {
  using StorageMachine::StorageMachine;

  machine::DynamicVolume& Newest() { return *disks.volumes().back(); }

  // The layout of the newest volume, and what each disk gives to it in MiB: "striped a8 b8".
  std::wstring Shape() {
    const wchar_t* const names[] = {L"simple", L"spanned", L"striped", L"mirrored", L"raid5"};
    std::wstring text = names[static_cast<int>(Newest().layout)];
    for (const auto& extent : Newest().extents) {
      text += base::Format(L" %c%g", L'a' + extent.disk->serial - a.serial,
                           static_cast<double>(extent.length) / kM);
    }
    return text;
  }

  machine::ManagedDisk& a = disks.AddDynamicDisk();
  machine::ManagedDisk& b = disks.AddDynamicDisk();
  machine::ManagedDisk& c = disks.AddDynamicDisk();
};

inline basement::ErrorInformation LastError() {
  return basement::CErrorInformation::Instance().GetRecord();
}

}  // namespace test
