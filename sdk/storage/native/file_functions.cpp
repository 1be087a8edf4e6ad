#include "sdk/storage/native/file_functions.h"

#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/storage_codes.h"
#include "sdk/storage/native/system_handles.h"

namespace FileFunctions {
namespace {

using basement::CUString;
using namespace windows_system;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kFileFunctions);

ULONG AttributesOf(const CUString& nt_path, const CSystemObject* system) {
  FILE_BASIC_INFORMATION information{};
  NTSTATUS status = QueryNtPathAttributes(nt_path, &information);
  base::UniqueHandle file;
  if (IsProtectedOrBusy(status) && system != nullptr &&
      NT_SUCCESS(FindFileHandleByName(&file, nt_path, FILE_READ_ATTRIBUTES, true, *system))) {
    status = QueryFile(file.get(), FileBasicInformation, BufferOf(information));
  }
  return NT_SUCCESS(status) ? information.FileAttributes : 0;
}

// Whether it worked shows when the file is deleted.
void ClearAttributes(const CUString& nt_path, const CSystemObject& system) {
  base::UniqueHandle file;
  if (IsProtectedOrBusy(OpenNtPath(nt_path, kAttributesAccess | FILE_WRITE_ATTRIBUTES, 0,
                                   kUnbufferedOptions | FILE_OPEN_REPARSE_POINT, &file))) {
    FindFileHandleByName(&file, nt_path, FILE_WRITE_ATTRIBUTES, false, system);
  }
  FILE_BASIC_INFORMATION normal{};
  normal.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (file) SetFile(file.get(), FileBasicInformation, base::BytesOf(normal));
}

// A symbolic link is opened as itself, or its target would go in its place.
NTSTATUS Delete(const CUString& path, const CSystemObject& system) {
  CUString nt_path;
  RETURN_IF_FAILED(ToNtPathString(path, &nt_path));
  if (AttributesOf(nt_path, &system) != FILE_ATTRIBUTE_NORMAL) ClearAttributes(nt_path, system);

  base::UniqueHandle file;
  RETURN_IF_FAILED(OpenNtPath(nt_path, DELETE | SYNCHRONIZE, FILE_SHARE_READ,
                              kFileOptions | FILE_DELETE_ON_CLOSE | FILE_OPEN_REPARSE_POINT,
                              &file));
  const FILE_DISPOSITION_INFORMATION disposition{TRUE};
  RETURN_IF_FAILED(SetFile(file.get(), FileDispositionInformation, base::BytesOf(disposition)));
  file.reset();
  return DeleteNtPath(nt_path);
}

}  // namespace

ULONG GetFileAttributesNt(const CUString& path, const CSystemObject* system) {
  CUString nt_path;
  return NT_SUCCESS(ToNtPathString(path, &nt_path)) ? AttributesOf(nt_path, system) : 0;
}

NTSTATUS DeleteFileNt(const CUString& path, const CSystemObject& system) {
  const NTSTATUS status = Delete(path, system);
  if (NT_SUCCESS(status) || status == STATUS_DELETE_PENDING ||
      status == STATUS_OBJECT_NAME_NOT_FOUND) {
    return STATUS_SUCCESS;
  }
  basement::PostText(storage::StorageMessage::kFileNotDeleted,
                     base::Format(L"%s (%08lx)", path.c_str(), status));
  return status;
}

NTSTATUS GetVolumeSerialOfPath(const CUString& path, uint32_t* serial_number) {
  if (serial_number == nullptr) return kErrors.InvalidParameter();
  *serial_number = 0;
  CUString nt_path;
  RETURN_IF_FAILED(ToNtPathString(path, &nt_path));
  // A volume is no file, but its root folder is.
  if (!PathExists(nt_path, true)) nt_path = AsFolder(nt_path);

  base::UniqueHandle file;
  NTSTATUS status = OpenNtPath(nt_path, kAttributesAccess, kShareReadWrite, kFolderOptions, &file);
  if (status == STATUS_NOT_A_DIRECTORY) {
    status = OpenNtPath(nt_path, kAttributesAccess, kShareReadWrite, kFileOptions, &file);
  }
  VolumeIdentity identity;
  if (NT_SUCCESS(status)) status = QueryVolumeIdentity(file.get(), &identity);
  *serial_number = identity.serial_number;
  return kErrors.Check(status);
}

}  // namespace FileFunctions
