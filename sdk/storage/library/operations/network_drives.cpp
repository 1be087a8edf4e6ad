// Connecting to shares.
#include "sdk/storage/library/storage_lib.h"

#include <winnetwk.h>

namespace storage {

NTSTATUS CStorageLib::MapNetworkDrive(const basement::CUString& remote_name,
                                      const basement::CUString& local_name,
                                      const basement::CUString& user,
                                      const basement::CUString& password) {
  if (remote_name.IsEmpty()) return kStorageErrors.InvalidParameter();
  // The record's texts are only read.
  NETRESOURCEW resource{};
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpRemoteName = const_cast<wchar_t*>(remote_name.c_str());
  resource.lpLocalName = const_cast<wchar_t*>(local_name.c_str());
  resource.lpProvider = const_cast<wchar_t*>(L"");
  return Win32ErrorToStatus(WNetUseConnectionW(nullptr, &resource, password.data(), user.data(), 0,
                                               nullptr, nullptr, nullptr));
}

NTSTATUS CStorageLib::DisconnectNetworkDrive(const basement::CUString& name) {
  if (name.IsEmpty()) return kStorageErrors.InvalidParameter();
  return Win32ErrorToStatus(WNetCancelConnectionW(name.c_str(), TRUE));
}

}  // namespace storage
