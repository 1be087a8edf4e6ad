#include "sdk/storage/library/device_installation.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include <array>
#include <optional>

#include "base/text.h"
#include "sdk/foundation/guid.h"
#include "sdk/storage/library/storage_lib.h"

namespace storage {
namespace {

void DestroySet(HDEVINFO set) { SetupDiDestroyDeviceInfoList(set); }
using DeviceSet = base::UniqueResource<HDEVINFO, DestroySet>;

DeviceSet OpenPresent(const GUID& device_class, DWORD flags) {
  return DeviceSet{base::NullIfInvalid(
      SetupDiGetClassDevsW(&device_class, nullptr, nullptr, DIGCF_PRESENT | flags))};
}

std::optional<std::wstring> InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& device) {
  using Detail = SP_DEVICE_INTERFACE_DETAIL_DATA_W;
  DWORD size = 0;
  if (!SetupDiGetDeviceInterfaceDetailW(set, &device, nullptr, 0, &size, nullptr) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  base::Bytes detail(std::max<size_t>(size, sizeof(Detail)));
  base::Store(detail, offsetof(Detail, cbSize), DWORD{sizeof(Detail)});
  if (!SetupDiGetDeviceInterfaceDetailW(set, &device, reinterpret_cast<Detail*>(detail.data()),
                                        detail.size(), nullptr, nullptr)) {
    return std::nullopt;
  }
  return base::ByteReader(detail).TerminatedTextAt(offsetof(Detail, DevicePath));
}

bool ListInterfaces(const DeviceFamily& family, std::vector<basement::CUString>& paths) {
  const DeviceSet devices = OpenPresent(family.setup_class, 0);
  if (!devices) return false;
  const DeviceSet interfaces = OpenPresent(family.interface_class, DIGCF_DEVICEINTERFACE);
  if (!interfaces) return false;

  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInterfaces(interfaces.get(), nullptr, &family.interface_class, index,
                                     &device)) {
      return GetLastError() == ERROR_NO_MORE_ITEMS;
    }
    const std::optional<std::wstring> path = InterfacePath(interfaces.get(), device);
    if (!path) return false;
    paths.emplace_back(*path);
  }
}

std::optional<std::vector<std::wstring>> AllDeviceIds() {
  ULONG length = 0;
  if (CM_Get_Device_ID_List_Size_ExW(&length, nullptr, 0, nullptr) != CR_SUCCESS) return {};
  std::wstring ids(length, L'\0');
  if (CM_Get_Device_ID_List_ExW(nullptr, ids.data(), length, 0, nullptr) != CR_SUCCESS) return {};
  return base::Split(ids, L'\0');
}

// All zeros when it cannot be read.
GUID SetupClassOf(const std::wstring& device_id) {
  const DeviceSet set{base::NullIfInvalid(SetupDiCreateDeviceInfoList(nullptr, nullptr))};
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  std::array<uint8_t, 514> text{};
  GUID setup_class{};
  if (set && SetupDiOpenDeviceInfoW(set.get(), device_id.c_str(), nullptr, 0, &device) &&
      SetupDiGetDeviceRegistryPropertyW(set.get(), &device, SPDRP_CLASSGUID, nullptr, text.data(),
                                        text.size(), nullptr)) {
    basement::CGuidGen::FromString(base::ByteReader(text).TerminatedTextAt(0), &setup_class);
  }
  return setup_class;
}

}  // namespace

bool EnumerateDeviceInterfaces(const DeviceFamily& family, std::vector<basement::CUString>* paths) {
  paths->clear();
  if (ListInterfaces(family, *paths)) return true;
  kStorageErrors.Unsuccessful(StorageError::kNotAvailable);
  return false;
}

bool CStorageLib::ReenumerateDevices() {
  std::optional<std::vector<std::wstring>> ids = AllDeviceIds();
  if (!ids) return false;
  for (std::wstring& id : *ids) {
    DEVINST node = 0;
    if (CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_PHANTOM) != CR_SUCCESS) continue;
    const GUID setup_class = SetupClassOf(id);
    if (setup_class == kStorageAdapterClass || setup_class == kDisks.setup_class) {
      CM_Reenumerate_DevNode(node, CM_REENUMERATE_SYNCHRONOUS);
    }
  }
  return true;
}

NTSTATUS CStorageLib::RescanAllDevices() {
  DEVINST root = 0;
  const bool done = CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS &&
                    CM_Reenumerate_DevNode(root, CM_REENUMERATE_NORMAL) == CR_SUCCESS;
  return done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace storage
