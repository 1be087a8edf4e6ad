// The storage object on a DynamicMachine, for the tests of both back ends.
#pragma once

#include "base/text.h"
#include "base/thread.h"
#include "sdk/foundation/error_information.h"
#include "sdk/foundation/guid.h"
#include "sdk/storage/library/shared_state.h"
#include "sdk/storage/library/storage_member.h"
#include "tests/sdk/dyndisk/dynamic_machine.h"

namespace test {

// The name in the model of what has no device.
inline std::wstring IdText(uint64_t id) { return std::to_wstring(id); }
inline std::wstring IdText(const GUID& id) {
  basement::CUString text;
  basement::CGuidGen::ToString(id, &text);
  return text.str();
}

// Set the disks up, then call Refresh.
template <typename Base>
struct WithStorage : Base {
  using Base::Base;
  // The model belongs to the process, and the next test would find it.
  ~WithStorage() { storage::GetStorageMember().ClearModel(); }

  const storage::DriveList& Refresh() { return lib.GetDrives(true, storage::DeviceClass::kDisks); }

  storage::CDrive* Drive(const machine::ManagedDisk& disk) {
    storage::CDrive* const drive =
        disk.device ? lib.FindDriveByNumber(disk.device->number())
                    : lib.FindDriveByName(IdText(this->service.Id(disk)), storage::NameKind::kName);
    REQUIRE(drive != nullptr);
    return drive;
  }

  storage::CVolume* Volume(const machine::DynamicVolume& volume) {
    storage::CVolume* const found =
        lib.FindVolumeByName(volume.IsRunning() ? volume.name() : IdText(this->service.Id(volume)),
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

  // Calls an operation of the storage object from a new thread with an apartment of its own, in
  // which no pointer of another thread is valid, and gives what the service was asked for.
  template <typename Operation, typename... Arguments>
  std::wstring Do(Operation operation, Arguments... arguments) {
    NTSTATUS status = STATUS_PENDING;
    base::Thread{[&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      status = (lib.*operation)(arguments...);
      CoUninitialize();
    }}.Join();
    REQUIRE(status == STATUS_SUCCESS);
    return this->Requests();
  }

  storage::CStorageLib lib;
  storage::CDynamicDiskHandler& handler =
      *storage::CStorageLib::CSMember::Instance().dynamic_disk_handler;
};

// Three empty dynamic disks with 64 MiB each to give.
template <typename Base>
struct WithThreeDisks : WithStorage<Base> {
  using WithStorage<Base>::WithStorage;

  machine::DynamicVolume& Newest() { return *this->disks.volumes().back(); }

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

  // Has a volume made, and sees that the model's new volume comes back with the letter.
  template <typename Operation, typename... Arguments>
  std::wstring Create(wchar_t letter, Operation operation, Arguments... arguments) {
    storage::CVolume* created = nullptr;
    const std::wstring requests = this->Do(operation, arguments..., letter, &created);
    REQUIRE(created == this->Volume(Newest()));
    if (letter != 0) CHECK((created->drive_letter == letter && Newest().letter() == letter));
    return requests;
  }

  machine::ManagedDisk& a = this->disks.AddDynamicDisk();
  machine::ManagedDisk& b = this->disks.AddDynamicDisk();
  machine::ManagedDisk& c = this->disks.AddDynamicDisk();
};

inline basement::ErrorInformation LastError() {
  return basement::CErrorInformation::Instance().GetRecord();
}

}  // namespace test
