#include "sdk/storage/native/native_calls.h"

#include <algorithm>
#include <cstddef>

#include "base/arithmetic.h"
#include "base/text.h"

namespace windows_system {
namespace {

constexpr size_t kFirstReplySize = 4 * base::kKiB;
constexpr size_t kLargestReplySize = base::kMiB;
constexpr size_t kLinkTargetCapacity = 4096;

NTSTATUS Finish(HANDLE file, NTSTATUS status, const IO_STATUS_BLOCK& io, size_t capacity,
                size_t* returned) {
  status = AwaitCompletion(file, status, io);
  if (returned != nullptr) {
    *returned = NT_ERROR(status) ? 0 : std::min<size_t>(io.Information, capacity);
  }
  return status;
}

NTSTATUS SendControl(decltype(NtFsControlFile)* call, HANDLE file, ULONG code, base::ByteSpan input,
                     base::MutableByteSpan output, size_t* returned) {
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      call(file, nullptr, nullptr, nullptr, &io, code, const_cast<uint8_t*>(input.data()),
           input.size(), output.data(), output.size());
  return Finish(file, status, io, output.size(), returned);
}

// For the classes that end in a text of unknown length.
NTSTATUS QueryWholeVolumeRecord(HANDLE file, FS_INFORMATION_CLASS info_class, base::Bytes* reply) {
  for (size_t size = kFirstReplySize;; size *= 2) {
    reply->assign(size, 0);
    const NTSTATUS status = QueryVolume(file, info_class, *reply);
    const bool too_small =
        status == STATUS_BUFFER_OVERFLOW || status == STATUS_INFO_LENGTH_MISMATCH;
    if (!too_small || size >= kLargestReplySize) return status;
  }
}

}  // namespace

NTSTATUS AwaitCompletion(HANDLE file, NTSTATUS status, const IO_STATUS_BLOCK& io) {
  if (status != STATUS_PENDING) return status;
  RETURN_IF_FAILED(NtWaitForSingleObject(file, FALSE, nullptr));
  return io.Status;
}

NTSTATUS OpenNtPath(std::wstring_view nt_path, ACCESS_MASK access, ULONG share, ULONG options,
                    base::UniqueHandle* file) {
  file->reset();
  base::ObjectName name{nt_path};
  RETURN_IF_FAILED(name.status());
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = NtOpenFile(&handle, access, name.get(), &io, share, options);
  if (NT_SUCCESS(status)) file->reset(handle);
  return status;
}

NTSTATUS QueryNtPathAttributes(std::wstring_view nt_path, FILE_BASIC_INFORMATION* information) {
  base::ObjectName name{nt_path};
  RETURN_IF_FAILED(name.status());
  return NtQueryAttributesFile(name.get(), information);
}

NTSTATUS DeleteNtPath(std::wstring_view nt_path) {
  base::ObjectName name{nt_path};
  RETURN_IF_FAILED(name.status());
  return NtDeleteFile(name.get());
}

NTSTATUS SendDeviceControl(HANDLE device, ULONG code, base::ByteSpan input,
                           base::MutableByteSpan output, size_t* returned) {
  return SendControl(NtDeviceIoControlFile, device, code, input, output, returned);
}

NTSTATUS SendFsControl(HANDLE file, ULONG code, base::ByteSpan input, base::MutableByteSpan output,
                       size_t* returned) {
  return SendControl(NtFsControlFile, file, code, input, output, returned);
}

NTSTATUS QueryVolume(HANDLE file, FS_INFORMATION_CLASS info_class, base::MutableByteSpan output,
                     size_t* returned) {
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryVolumeInformationFile(file, &io, output.data(), output.size(), info_class);
  return Finish(file, status, io, output.size(), returned);
}

NTSTATUS QueryFile(HANDLE file, FILE_INFORMATION_CLASS info_class, base::MutableByteSpan output) {
  IO_STATUS_BLOCK io{};
  return AwaitCompletion(
      file, NtQueryInformationFile(file, &io, output.data(), output.size(), info_class), io);
}

NTSTATUS SetFile(HANDLE file, FILE_INFORMATION_CLASS info_class, base::ByteSpan input) {
  IO_STATUS_BLOCK io{};
  auto* const data = const_cast<uint8_t*>(input.data());
  return AwaitCompletion(file, NtSetInformationFile(file, &io, data, input.size(), info_class), io);
}

NTSTATUS QueryFileSystemKind(HANDLE file, storage::FileSystemKind* kind) {
  *kind = storage::FileSystemKind::kUnknown;
  base::Bytes reply;
  RETURN_IF_FAILED(QueryWholeVolumeRecord(file, FileFsAttributeInformation, &reply));
  base::ByteReader reader{reply};
  const auto record = reader.Read<FILE_FS_ATTRIBUTE_INFORMATION>();
  *kind = storage::FileSystemKindFromName(reader.TextAt(
      offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName), record.FileSystemNameLength));
  return STATUS_SUCCESS;
}

NTSTATUS QueryVolumeIdentity(HANDLE file, VolumeIdentity* identity) {
  *identity = {};
  base::Bytes reply;
  RETURN_IF_FAILED(QueryWholeVolumeRecord(file, FileFsVolumeInformation, &reply));
  base::ByteReader reader{reply};
  const auto record = reader.Read<FILE_FS_VOLUME_INFORMATION>();
  *identity = {
      record.VolumeSerialNumber, record.VolumeCreationTime.QuadPart,
      reader.TextAt(offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel), record.VolumeLabelLength)};
  return STATUS_SUCCESS;
}

NTSTATUS OpenSymbolicLink(std::wstring_view name, base::UniqueHandle* link) {
  link->reset();
  base::ObjectName object{name};
  RETURN_IF_FAILED(object.status());
  HANDLE handle = nullptr;
  RETURN_IF_FAILED(NtOpenSymbolicLinkObject(&handle, GENERIC_READ, object.get()));
  link->reset(handle);
  return STATUS_SUCCESS;
}

NTSTATUS ReadSymbolicLink(HANDLE link, std::wstring* target) {
  std::wstring buffer(kLinkTargetCapacity, L'\0');
  UNICODE_STRING text{0, kLinkTargetCapacity * sizeof(wchar_t), buffer.data()};
  RETURN_IF_FAILED(NtQuerySymbolicLinkObject(link, &text, nullptr));
  *target = buffer.substr(0, text.Length / sizeof(wchar_t));
  return STATUS_SUCCESS;
}

std::wstring LinkTargetOf(std::wstring_view name) {
  base::UniqueHandle link;
  std::wstring target;
  if (NT_SUCCESS(OpenSymbolicLink(name, &link))) ReadSymbolicLink(link.get(), &target);
  return target;
}

}  // namespace windows_system
