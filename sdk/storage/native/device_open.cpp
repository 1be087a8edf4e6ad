#include "sdk/storage/native/device_open.h"

#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/storage_codes.h"

namespace storage {
namespace {

using basement::CUString;
using namespace windows_system;

enum class Purpose { kQueries, kProbe };

NTSTATUS Open(const CUString& path, ACCESS_MASK access, base::UniqueHandle* device,
              ULONG options = kFileOptions) {
  return OpenNtPath(path, access, kShareReadWrite, options, device);
}

// `options` receives those with which the path opens.
NTSTATUS OpenInAnyForm(Purpose purpose, base::UniqueHandle* device, CUString* path,
                       ULONG* options) {
  NTSTATUS status = Open(*path, kQueryAccess, device);
  if (NT_SUCCESS(status)) return status;
  if (purpose != Purpose::kProbe && status != STATUS_OBJECT_NAME_INVALID) return status;

  const CUString nt_path = FromDosPath(path->str());
  if (nt_path.IsEmpty()) return status;
  status = Open(nt_path, kQueryAccess, device);
  if (purpose == Purpose::kProbe && status == STATUS_FILE_IS_A_DIRECTORY) {
    *options = kFolderOptions;
    status = Open(nt_path, kQueryAccess, device, *options);
  }
  if (NT_SUCCESS(status)) *path = nt_path;
  return status;
}

bool HasChangeableMedium(const FILE_FS_DEVICE_INFORMATION& device) {
  return (device.Characteristics & FILE_FLOPPY_DISKETTE) != 0 ||
         device.DeviceType == FILE_DEVICE_CD_ROM ||
         device.DeviceType == FILE_DEVICE_CD_ROM_FILE_SYSTEM;
}

NTSTATUS OpenFor(Purpose purpose, const CSystemObject& system, base::UniqueHandle* device,
                 CUString* path) {
  ULONG options = kFileOptions;
  RETURN_IF_FAILED(OpenInAnyForm(purpose, device, path, &options));
  if (const std::wstring target = LinkTargetOf(*path); !target.empty()) {
    *path = target;
    RETURN_IF_FAILED(Open(*path, kQueryAccess, device, options));
  }
  if (system.IsXPOrLater()) {
    FILE_FS_DEVICE_INFORMATION information{};
    RETURN_IF_FAILED(QueryVolume(device->get(), FileFsDeviceInformation, BufferOf(information)));
    if (!HasChangeableMedium(information)) return STATUS_SUCCESS;
  }
  return Open(*path, kReadWriteAccess, device, options);
}

}  // namespace

NTSTATUS OpenDeviceForQueries(const CSystemObject& system, base::UniqueHandle* device,
                              CUString* path) {
  return OpenFor(Purpose::kQueries, system, device, path);
}

NTSTATUS OpenDeviceDirect(base::UniqueHandle* device, CUString* path) {
  if (device == nullptr || path == nullptr || path->IsEmpty()) {
    return ErrorsOf(SourceFile::kFunctionalBase).InvalidParameter();
  }
  return OpenDeviceForQueries(CNativeSystemObject{}, device, path);
}

NTSTATUS ProbeDevice(CUString* path) {
  if (path == nullptr || path->IsEmpty()) {
    return ErrorsOf(SourceFile::kFileFunctions).InvalidParameter();
  }
  base::UniqueHandle device;
  return OpenFor(Purpose::kProbe, CNativeSystemObject{}, &device, path);
}

}  // namespace storage
