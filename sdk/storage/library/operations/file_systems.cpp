// Formatting, checking and labelling volumes.
#include <optional>

#include "base/pages.h"
#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/library/shared_state.h"
#include "sdk/storage/native/boot_sectors.h"

namespace storage {
namespace {

using namespace windows_system;

constexpr wchar_t kDefaultLabel[] = L"Volume";
// The one media type that FMIFS is told for floppies, whatever their size.
constexpr MEDIA_TYPE kAnyFloppy = F5_320_1024;

Fmifs& SharedFmifs() { return CStorageLib::CSMember::Instance().fmifs; }

NTSTATUS RequireFmifs(const CVolume* volume, bool has_entry_point) {
  if (volume == nullptr || volume->guid_path.IsEmpty()) return kStorageErrors.InvalidParameter();
  return has_entry_point ? STATUS_SUCCESS : kStorageErrors.Unsuccessful(StorageError::kFmifsFailed);
}

bool CanCheck(FileSystemKind kind) {
  if (kind == FileSystemKind::kExFat) return CNativeSystemObject{}.IsVista();
  return kind == FileSystemKind::kNtfs || IsFat(kind) || kind == FileSystemKind::kCdfs;
}

bool CanFormat(FileSystemKind kind) { return CanCheck(kind) || kind == FileSystemKind::kUdf; }

// Nothing for a medium that cannot be formatted.
std::optional<MEDIA_TYPE> MediaTypeOf(const CVolume& volume) {
  if (volume.flags.Has(VolumeFlag::kOnDisk)) return FixedMedia;
  if (volume.flags.Has(VolumeFlag::kOnFloppy)) return kAnyFloppy;
  if (volume.flags.Has(VolumeFlag::kOnCdDvd)) return std::nullopt;
  return Unknown;
}

NTSTATUS EnableCompression(const std::wstring& root) {
  const auto enable = SharedFmifs().entry_points().enable_volume_compression;
  const bool enabled = enable && enable((root + L'\\').c_str(), COMPRESSION_FORMAT_DEFAULT);
  return enabled ? STATUS_SUCCESS : kStorageErrors.Unsuccessful(StorageError::kFmifsFailed);
}

// A volume that needs a check may well not have mounted, so its boot sector has the last word.
FileSystemKind FileSystemOf(const CVolume& volume, base::MutableByteSpan head) {
  CNativeFileSystem device;
  if (!NT_SUCCESS(device.Open(volume.name, kReadAccess, kShareAll, kUnbufferedOptions))) {
    return volume.file_system;
  }
  device.AllowExtendedDasdIo();
  if (!NT_SUCCESS(device.Read(head))) return volume.file_system;
  if (IsFat32BootSector(head)) return FileSystemKind::kFat32;
  if (IsFatBootSector(head)) return FileSystemKind::kFat;
  return IsNtfsBootSector(head) ? FileSystemKind::kNtfs : volume.file_system;
}

base::Bytes LabelInformation(std::wstring_view label) {
  const ULONG length = label.size() * sizeof(wchar_t);
  base::Bytes bytes;
  base::Append(bytes, base::BytesOf(length));
  base::Append(bytes, base::AsBytes(label.data(), length));
  bytes.resize(sizeof(FILE_FS_LABEL_INFORMATION) + length);
  return bytes;
}

}  // namespace

NTSTATUS CStorageLib::Format(CVolume* volume, const FormatOptions& options,
                             FmifsCallback* callback) {
  return Operation(trace::kFormat).On(volume).Run([&] {
    const auto format = SharedFmifs().entry_points().format_ex;
    RETURN_IF_FAILED(RequireFmifs(volume, format != nullptr));
    const std::optional<MEDIA_TYPE> media = MediaTypeOf(*volume);
    if (!media || !CanFormat(options.file_system)) return kStorageErrors.InvalidParameter();

    const std::wstring root = volume->guid_path.str();
    const wchar_t* label = options.label.IsEmpty() ? kDefaultLabel : options.label.c_str();
    RETURN_IF_FAILED(SharedFmifs().Run(callback, [&](FmifsCallback* report) {
      format(root.c_str(), *media, FileSystemTypeName(options.file_system), label, options.quick,
             options.cluster_size, report);
    }));
    const NTSTATUS status = options.compress ? EnableCompression(root) : STATUS_SUCCESS;
    RefreshStorageModel(*this);
    return status;
  });
}

NTSTATUS CStorageLib::CheckDisk(CVolume* volume, const CheckDiskOptions& options,
                                FmifsCallback* callback) {
  return Operation(trace::kCheckDisk).On(volume).Run([&] {
    const auto check = SharedFmifs().entry_points().chkdsk;
    RETURN_IF_FAILED(RequireFmifs(volume, check != nullptr));
    const base::Pages head{kBootAreaSize};
    if (!head) return kStorageErrors.SystemCall(STATUS_NO_MEMORY);
    const FileSystemKind kind = FileSystemOf(*volume, head.bytes());
    if (!CanCheck(kind)) return kStorageErrors.InvalidParameter();

    const std::wstring root = volume->guid_path.str();
    return SharedFmifs().Run(callback, [&](FmifsCallback* report) {
      check(root.c_str(), FileSystemTypeName(kind), options.fix, options.verbose,
            options.only_if_dirty, options.scan_surface, nullptr, nullptr, report);
    });
  });
}

NTSTATUS CStorageLib::SetVolumeLabel(CVolume* volume, const basement::CUString& label) {
  LockedOperation operation{*this, trace::kSetVolumeLabel};
  return operation.On(volume).With(trace::kLabel, label).Run([&] {
    if (volume == nullptr) return kStorageErrors.InvalidParameter();
    CNativeFileSystem device;
    RETURN_IF_FAILED(OpenForWriting(device, volume->name));
    RETURN_IF_FAILED(kStorageErrors.Check(
        device.SetVolumeInformation(LabelInformation(label), FileFsLabelInformation)));

    // FAT keeps a label in upper case.
    VolumeIdentity identity;
    const bool known = NT_SUCCESS(QueryVolumeIdentity(device.handle(), &identity));
    volume->label = known ? basement::CUString{identity.label} : label;
    return STATUS_SUCCESS;
  });
}

}  // namespace storage
