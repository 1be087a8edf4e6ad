#include "engine/io/file_info.h"

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "engine/io/growing_query.h"
#include "engine/io/sync_io.h"
#include "engine/paths.h"

namespace engine {
namespace {

constexpr size_t kObjectNameStep = 4096;

NTSTATUS GetOneSize(HANDLE file, uint64_t StreamSizes::*which, uint64_t* size) {
  if (!size) return STATUS_INVALID_PARAMETER;
  StreamSizes sizes;
  RETURN_IF_FAILED(GetStreamSizes(file, &sizes));
  *size = sizes.*which;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS QueryObjectName(HANDLE object, std::wstring* name) {
  base::Bytes answer;
  RETURN_IF_FAILED(QueryGrowing(answer, kObjectNameStep, [&](void* buffer, ULONG length) {
    ULONG needed = 0;
    return NtQueryObject(object, ObjectNameInformation, buffer, length, &needed);
  }));
  base::ByteReader reader{answer};
  const auto counted = reader.Read<UNICODE_STRING>();
  // The system points the text into the answer. A pointer that leads anywhere else is not followed.
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(counted.Buffer) - reinterpret_cast<uintptr_t>(answer.data());
  *name = counted.Length == 0 ? std::wstring{} : reader.TextAt(offset, counted.Length);
  return reader.ok() ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
}

NTSTATUS GetStreamSizes(HANDLE file, StreamSizes* sizes) {
  if (!sizes) return STATUS_INVALID_PARAMETER;
  FILE_STANDARD_INFORMATION info{};
  RETURN_IF_FAILED(
      SyncQueryInformation(file, nullptr, &info, sizeof info, FileStandardInformation));
  sizes->end_of_file = info.EndOfFile.QuadPart;
  sizes->allocated = info.AllocationSize.QuadPart;
  return STATUS_SUCCESS;
}

NTSTATUS GetEndOfFile(HANDLE file, uint64_t* end_of_file) {
  return GetOneSize(file, &StreamSizes::end_of_file, end_of_file);
}

NTSTATUS GetAllocationSize(HANDLE file, uint64_t* allocated) {
  return GetOneSize(file, &StreamSizes::allocated, allocated);
}

NTSTATUS SetEndOfFile(HANDLE file, uint64_t end_of_file) {
  FILE_END_OF_FILE_INFORMATION info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(end_of_file);
  return SyncSetInformation(file, nullptr, &info, sizeof info, FileEndOfFileInformation);
}

NTSTATUS GetBasicInformation(HANDLE file, FILE_BASIC_INFORMATION* info) {
  if (!info) return STATUS_INVALID_PARAMETER;
  return SyncQueryInformation(file, nullptr, info, sizeof *info, FileBasicInformation);
}

NTSTATUS SetBasicInformation(HANDLE file, const FILE_BASIC_INFORMATION& info) {
  return SyncSetInformation(file, nullptr, &info, sizeof info, FileBasicInformation);
}

NTSTATUS ClearProtectionAttributes(HANDLE file) {
  FILE_BASIC_INFORMATION info{};
  RETURN_IF_FAILED(GetBasicInformation(file, &info));
  return ClearProtectionAttributes(file, info);
}

NTSTATUS ClearProtectionAttributes(HANDLE file, FILE_BASIC_INFORMATION info) {
  constexpr ULONG kProtection = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;
  if (!(info.FileAttributes & kProtection)) return STATUS_SUCCESS;
  info.FileAttributes &= ~kProtection;
  // No attributes at all would mean "leave them as they are".
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetBasicInformation(file, info);
}

NTSTATUS SetDeleteDisposition(HANDLE file, bool delete_file) {
  const FILE_DISPOSITION_INFORMATION info{delete_file};
  return SyncSetInformation(file, nullptr, &info, sizeof info, FileDispositionInformation);
}

NTSTATUS RenameEntry(HANDLE file, std::wstring_view new_name, HANDLE root, bool replace) {
  if (new_name.size() > base::kMaxNtTextLength) return STATUS_NAME_TOO_LONG;
  FILE_RENAME_INFORMATION head{};
  head.ReplaceIfExists = replace;
  head.RootDirectory = root;
  head.FileNameLength = new_name.size() * sizeof(wchar_t);

  base::Bytes request(sizeof head + head.FileNameLength);
  base::Store(request, 0, head);
  if (!new_name.empty()) {
    std::memcpy(&request[offsetof(FILE_RENAME_INFORMATION, FileName)], new_name.data(),
                head.FileNameLength);
  }
  return SyncSetInformation(file, nullptr, request.data(), request.size(), FileRenameInformation);
}

NTSTATUS QueryFileName(HANDLE file, std::wstring* name) {
  if (!name) return STATUS_INVALID_PARAMETER;
  FILE_NAME_INFORMATION head{};
  const NTSTATUS status =
      SyncQueryInformation(file, nullptr, &head, sizeof head, FileNameInformation);
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return status;
  if (head.FileNameLength > base::kMaxNtTextLength * sizeof(wchar_t)) return STATUS_NAME_TOO_LONG;

  base::Bytes answer(sizeof head + head.FileNameLength + sizeof(ULONG));
  RETURN_IF_FAILED(
      SyncQueryInformation(file, nullptr, answer.data(), answer.size(), FileNameInformation));
  base::ByteReader reader{answer};
  *name = reader.ReadText(reader.Read<ULONG>());
  return reader.ok() ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
}

NTSTATUS IsVolumeRoot(HANDLE folder, bool* is_root) {
  if (!is_root) return STATUS_INVALID_PARAMETER;
  std::wstring name;
  const NTSTATUS status = QueryFileName(folder, &name);
  *is_root = name == L"\\";
  return status;
}

NTSTATUS GetVolumeDevicePath(HANDLE file, std::wstring* device_path) {
  if (!device_path) return STATUS_INVALID_PARAMETER;
  std::wstring object_name;
  RETURN_IF_FAILED(QueryObjectName(file, &object_name));
  std::wstring file_name;
  RETURN_IF_FAILED(QueryFileName(file, &file_name));

  const std::wstring_view whole = WithoutTrailingBackslash(object_name);
  const std::wstring_view tail = WithoutTrailingBackslash(file_name);
  if (whole.size() <= tail.size() || !base::EndsWithIgnoreCase(whole, tail)) {
    return STATUS_UNSUCCESSFUL;
  }
  *device_path = whole.substr(0, whole.size() - tail.size());
  return STATUS_SUCCESS;
}

NTSTATUS GetDirectoryEntrySizes(HANDLE folder, uint64_t* end_of_file, uint64_t* allocated) {
  if (!end_of_file) return STATUS_INVALID_PARAMETER;
  FILE_DIRECTORY_INFORMATION entry{};
  const NTSTATUS status =
      SyncQueryDirectory(folder, FileDirectoryInformation, &entry, sizeof entry, nullptr);
  // Only the name is cut by an overflow.
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return status;
  *end_of_file = entry.EndOfFile.QuadPart;
  if (allocated) *allocated = entry.AllocationSize.QuadPart;
  return STATUS_SUCCESS;
}

}  // namespace engine
