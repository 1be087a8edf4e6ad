#include "sdk/storage/model/dynamic_disk_handler.h"

#include <cwchar>

#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/storage_codes.h"

namespace storage {
namespace {

using namespace windows_system;

constexpr auto kErrors = ErrorsOf(SourceFile::kDynamicDiskHandler);
constexpr std::wstring_view kDiskFolderPrefix = L"\\Device\\Harddisk";

NTSTATUS OpenForQueries(std::wstring_view nt_path, base::UniqueHandle* disk) {
  return OpenNtPath(nt_path, kQueryAccess, kShareReadWrite, kFileOptions, disk);
}

// Puts the NT form in the place of the path when it opens.
NTSTATUS OpenDosPath(std::wstring* path, base::UniqueHandle* disk) {
  const std::wstring converted = FromDosPath(*path);
  if (converted.empty()) return STATUS_OBJECT_NAME_INVALID;
  RETURN_IF_FAILED(OpenForQueries(converted, disk));
  *path = converted;
  return STATUS_SUCCESS;
}

// The disk's own device in a folder \Device\Harddisk<n>. Empty for any other path.
std::wstring DiskInFolder(const std::wstring& path) {
  const size_t digits = kDiskFolderPrefix.size();
  if (!path.starts_with(kDiskFolderPrefix) || path.find(L'\\', digits) != path.npos) return {};
  return path + L"\\DR" + std::to_wstring(std::wcstoul(path.c_str() + digits, nullptr, 10));
}

}  // namespace

NTSTATUS CDynamicDiskHandler::OpenDisk(base::UniqueHandle* disk, basement::TextRef path) {
  if (disk == nullptr || path.missing()) return kErrors.InvalidParameter();
  if (NT_SUCCESS(OpenForQueries(path, disk))) return STATUS_SUCCESS;

  std::wstring given{path};
  const std::wstring device = DiskInFolder(given);
  if (!device.empty() && NT_SUCCESS(OpenForQueries(device, disk))) return STATUS_SUCCESS;
  return OpenDosPath(&given, disk);
}

NTSTATUS CDynamicDiskHandler::GetDiskNumber(uint32_t* number, basement::TextRef path) {
  if (number == nullptr) return kErrors.InvalidParameter();
  *number = 0;
  base::UniqueHandle disk;
  RETURN_IF_FAILED(OpenDisk(&disk, path));

  STORAGE_DEVICE_NUMBER reply{};
  RETURN_IF_FAILED(
      SendDeviceControl(disk.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, BufferOf(reply)));
  *number = reply.DeviceNumber;
  return STATUS_SUCCESS;
}

NTSTATUS CDynamicDiskHandler::GetCanonicalDiskName(basement::CUString* name) {
  if (name == nullptr || name->IsEmpty()) return kErrors.InvalidParameter();
  std::wstring path = name->str();
  base::UniqueHandle handle;
  NTSTATUS status = OpenForQueries(path, &handle);
  if (status == STATUS_OBJECT_NAME_INVALID) status = OpenDosPath(&path, &handle);
  RETURN_IF_FAILED(status);

  const std::wstring target = LinkTargetOf(path);
  *name = target.empty() ? path : target;
  return STATUS_SUCCESS;
}

uint64_t CDynamicDiskHandler::TakeCreatedSize() {
  const base::ScopedLock locked{created_lock_};
  const auto created = created_sizes_.find(GetCurrentThreadId());
  if (created == created_sizes_.end()) return 0;
  const uint64_t size = created->second;
  created_sizes_.erase(created);
  return size;
}

void CDynamicDiskHandler::SetCreatedSize(uint64_t size) {
  const base::ScopedLock locked{created_lock_};
  created_sizes_[GetCurrentThreadId()] = size;
}

}  // namespace storage
