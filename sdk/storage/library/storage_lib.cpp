// The life of a storage object, and its settings.
#include "sdk/storage/library/storage_lib.h"

#include <map>
#include <vector>

#include "base/scope_exit.h"
#include "sdk/foundation/templates.h"
#include "sdk/storage/library/shared_state.h"
#include "sdk/storage/model/vocabulary.h"
#include "sdk/storage/native/registry_access.h"
#include "sdk/storage/query/mounted_device_id.h"
#include "sdk/storage/query/partition_alignment.h"
#include "sdk/storage/query/volume_functional.h"

namespace storage {
namespace {

constexpr int32_t kWrongParameterType = 0x202;

void PublishVersionText() {
  constexpr wchar_t kVariable[] = L"OSVersionString";
  if (!basement::GetEnvironmentString(kVariable).IsEmpty()) return;
  const windows_system::CNativeSystemObject system;
  SetEnvironmentVariableW(kVariable, windows_system::OSVersionText().c_str());
}

void ApplyProcessSettings(basement::CInterface& library) {
  const basement::CUString key = basement::GetEnvironmentString(L"ProcessRegistryBaseKey");
  if (key.IsEmpty()) return;
  std::vector<windows_system::CRegistryValue> values;
  windows_system::CRegistryAccess().EnumerateValues(HKEY_LOCAL_MACHINE, key, &values);

  for (const windows_system::CRegistryValue& value : values) {
    const basement::CUString text = value.GetText();
    if (value.type() != REG_SZ || text.IsEmpty()) continue;
    if (value.name().EqualsNoCase(L"LogFile") && !library.IsLogFileOpen()) {
      library.OpenLogFile(text);
    } else if (value.name().EqualsNoCase(L"DefaultPath")) {
      SetEnvironmentVariableW(L"ProcessDefaultPath", text.c_str());
    }
  }
}

std::map<int32_t, basement::CUString> MessageTexts() {
  std::map<int32_t, basement::CUString> texts;
  for (const trace::Word& word : trace::Vocabulary()) texts.emplace(word.id, word.text);
  return texts;
}

}  // namespace

CStorageLib::CStorageLib() : CStorage(basement::kStorageInterface) {
  CSMember::Instance().AddUser();
  base::ScopeExit undo{CSMember::RemoveUser};
  CStorageLib::Initialize(nullptr);
  undo.Dismiss();
}

CStorageLib::~CStorageLib() { CSMember::RemoveUser(); }

NTSTATUS CStorageLib::Initialize(const basement::CInterfaceParameter* parameter) {
  PublishVersionText();
  if (parameter != nullptr && parameter->GetType() != basement::kStorageInterface) {
    kStorageErrors.Unsuccessful(kWrongParameterType);
    return STATUS_INVALID_PARAMETER;
  }
  ApplyProcessSettings(*this);
  RegisterMessageTexts(MessageTexts());
  initialized_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS CStorageLib::Deinitialize() {
  initialized_ = false;
  return STATUS_SUCCESS;
}

NTSTATUS CStorageLib::SetDeviceClassMask(DeviceClasses classes) {
  device_classes_ = classes.bits() != 0 ? classes : DeviceClass::kAll;
  return STATUS_SUCCESS;
}

bool CStorageLib::LockModel() {
  CSMember::Instance().model_lock.Enter();
  return true;
}

bool CStorageLib::UnlockModel() {
  CSMember::Instance().model_lock.Leave();
  return true;
}

NTSTATUS CStorageLib::RequeryVolume(CVolume* volume) {
  const NTSTATUS status = RequeryVolumeProperties(volume);
  if (volume != nullptr) BuildMountedDeviceId(*volume);
  return status;
}

void CStorageLib::CheckPartitionAlignment(CDrive* drive) {
  storage::CheckPartitionAlignment(drive);
}

NTSTATUS CStorageLib::Win32ErrorToStatus(DWORD error) const {
  switch (error) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    case ERROR_BAD_NET_NAME:
      return STATUS_BAD_NETWORK_NAME;
    case ERROR_INVALID_PASSWORD:
      return STATUS_WRONG_PASSWORD;
    case ERROR_INVALID_PARAMETER:
      return STATUS_INVALID_PARAMETER;
    case ERROR_MORE_DATA:
      return STATUS_BUFFER_TOO_SMALL;
    case ERROR_NO_MORE_ITEMS:
    case ERROR_BAD_PROVIDER:
      return STATUS_WMI_ITEMID_NOT_FOUND;
    case ERROR_INVALID_ADDRESS:
    case ERROR_NO_NET_OR_BAD_PATH:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_BAD_DEVICE:
      return STATUS_BAD_DEVICE_TYPE;
    case ERROR_CANNOT_OPEN_PROFILE:
    case ERROR_BAD_PROFILE:
      return STATUS_ACCOUNT_EXPIRED;
    case ERROR_CANCELLED:
      return STATUS_CANCELLED;
    case ERROR_NOT_CONNECTED:
      return STATUS_DEVICE_NOT_CONNECTED;
    case ERROR_DEVICE_IN_USE:
      return STATUS_CONNECTION_IN_USE;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace storage
