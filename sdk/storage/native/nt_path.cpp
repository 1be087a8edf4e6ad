#include "sdk/storage/native/nt_path.h"

#include <optional>

#include "base/scope_exit.h"
#include "base/text.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/storage_codes.h"

namespace windows_system {
namespace {

using basement::CUString;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kFileFunctions);

constexpr std::wstring_view kRedirector = L"\\Device\\LanmanRedirector";
constexpr std::wstring_view kHarddisk = L"\\Device\\Harddisk";
// Each begins with the last, so the order matters.
constexpr std::wstring_view kVolumeDevices[] = {
    L"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\BlockVolume", L"\\Device\\HarddiskVolume",
    kHarddisk};

constexpr size_t kNowhere = std::wstring_view::npos;

NTSTATUS Join(std::wstring_view prefix, std::wstring_view path, UNICODE_STRING* nt_path) {
  const std::wstring joined = std::wstring{prefix}.append(path);
  if (joined.size() >= base::kMaxNtTextLength) {
    return kErrors.Fail(STATUS_NAME_TOO_LONG, storage::StorageError::kInvalidParameter);
  }
  return RtlCreateUnicodeString(nt_path, joined.c_str()) ? STATUS_SUCCESS : kErrors.OutOfMemory();
}

// Only the lowest byte of the system's result is defined.
bool TranslateDosPath(const std::wstring& path, UNICODE_STRING* nt_path, const wchar_t** file_part,
                      RTL_RELATIVE_NAME_U* relative) {
  return path.size() < base::kMaxNtTextLength && static_cast<BOOLEAN>(RtlDosPathNameToNtPathName_U(
                                                     path.c_str(), nt_path, file_part, relative));
}

// The device whose name the path contains; empty when it is none of a disk.
std::wstring_view VolumeDeviceIn(std::wstring_view path) {
  for (const std::wstring_view device : kVolumeDevices) {
    if (path.find(device) != kNowhere) return device;
  }
  return {};
}

// Whether a DOS path begins with a drive, a server or a device. Nothing when its type is unknown.
std::optional<bool> NamesItsVolume(std::wstring_view path) {
  const RTL_PATH_TYPE type = RtlDetermineDosPathNameType_U(std::wstring{path}.c_str());
  if (type == RtlPathTypeUnknown) return std::nullopt;
  return type != RtlPathTypeRooted && type != RtlPathTypeRelative;
}

std::wstring_view Behind(std::wstring_view path, size_t backslash) {
  return backslash == kNowhere ? std::wstring_view{} : path.substr(backslash + 1);
}

std::optional<std::wstring_view> RootOf(std::wstring_view path) {
  if (const std::wstring_view device = VolumeDeviceIn(path); !device.empty()) {
    return path.substr(0, path.find(L'\\', device.size()));
  }
  const std::optional<bool> has_volume = NamesItsVolume(path);
  if (!has_volume) return std::nullopt;
  if (!*has_volume) return path;
  const size_t start = path.starts_with(L"\\\\") ? 2 : path.starts_with(L'\\') ? 1 : 0;
  return path.substr(0, path.find(L'\\', start));
}

std::optional<std::wstring_view> RestOf(std::wstring_view path) {
  if (const std::wstring_view device = VolumeDeviceIn(path); !device.empty()) {
    const std::wstring_view rest = Behind(path, path.find(L'\\', device.size()));
    // Below a disk, the partition comes first.
    return device == kHarddisk ? Behind(rest, rest.find(L'\\')) : rest;
  }
  const std::optional<bool> has_volume = NamesItsVolume(path);
  if (!has_volume) return std::nullopt;
  return *has_volume ? Behind(path, path.find(L'\\')) : path;
}

}  // namespace

NTSTATUS ToNtPath(const wchar_t* path, UNICODE_STRING* nt_path, const wchar_t** file_part,
                  RelativeName* relative) {
  if (nt_path != nullptr) *nt_path = {};
  if (file_part != nullptr) *file_part = nullptr;
  if (relative != nullptr) *relative = {};
  if (path == nullptr || nt_path == nullptr) return kErrors.InvalidParameter();

  const std::wstring bare{Unquoted(path)};
  if (bare.starts_with(kDevicePrefix) || bare.starts_with(kNtPrefix) ||
      bare.starts_with(kLongPathPrefix)) {
    return Join({}, bare, nt_path);
  }
  if (StartsWithDriveRoot(bare)) return Join(kNtPrefix, bare, nt_path);

  RTL_RELATIVE_NAME_U found{};
  if (TranslateDosPath(bare, nt_path, file_part, &found)) {
    if (relative != nullptr) *relative = {CUString{found.RelativeName}, found.ContainingDirectory};
    return STATUS_SUCCESS;
  }
  return Join(bare.starts_with(L'\\') ? kRedirector : kNtPrefix, bare, nt_path);
}

NTSTATUS ToNtPathString(const CUString& path, CUString* nt_path, RelativeName* relative) {
  if (nt_path == nullptr) return kErrors.InvalidParameter();
  UNICODE_STRING counted{};
  const base::ScopeExit release{[&] { RtlFreeUnicodeString(&counted); }};
  const NTSTATUS status =
      ToNtPath(path.IsEmpty() ? nullptr : path.c_str(), &counted, nullptr, relative);
  nt_path->AssignUnicodeString(counted);
  return NT_SUCCESS(status) && nt_path->IsEmpty() ? kErrors.OutOfMemory() : status;
}

bool PathExists(const CUString& path, bool access_counts) {
  CUString nt_path;
  if (!NT_SUCCESS(ToNtPathString(path, &nt_path))) return false;
  FILE_BASIC_INFORMATION information{};
  const NTSTATUS status = QueryNtPathAttributes(nt_path, &information);
  return NT_SUCCESS(status) || (access_counts && IsProtectedOrBusy(status));
}

bool SplitVolumeRoot(const CUString& path, CUString* root) {
  if (root == nullptr) return false;
  const size_t prefix = path.StartsWith(kNtPrefix) ? kNtPrefix.size() : 0;
  const auto found = RootOf(path.view().substr(prefix));
  root->SetText(found ? path.view().substr(0, prefix + found->size()) : L"");
  return found.has_value();
}

bool SplitPathInVolume(const CUString& path, bool name_only, CUString* rest) {
  if (rest == nullptr) return false;
  const size_t prefix = path.StartsWith(kNtPrefix) ? kNtPrefix.size() : 0;
  const auto found = name_only ? LastComponent(path) : RestOf(path.view().substr(prefix));
  rest->SetText(found.value_or(L""));
  return found.has_value();
}

std::wstring FromDosPath(const std::wstring& path) {
  UNICODE_STRING converted{};
  const base::ScopeExit release{[&] { RtlFreeUnicodeString(&converted); }};
  if (!TranslateDosPath(path, &converted, nullptr, nullptr)) return {};
  return std::wstring{base::ToView(converted)};
}

std::wstring WithNtPrefix(std::wstring_view path) {
  if (!path.starts_with(kLongPathPrefix)) return std::wstring{path};
  return std::wstring{kNtPrefix}.append(path.substr(kLongPathPrefix.size()));
}

std::wstring_view Unquoted(std::wstring_view path) {
  const bool quoted = path.size() >= 2 && path.front() == L'"' && path.back() == L'"';
  return quoted ? path.substr(1, path.size() - 2) : path;
}

bool StartsWithDriveRoot(std::wstring_view path) {
  return !path.empty() && path.substr(1).starts_with(L":\\");
}

std::wstring AsFolder(std::wstring_view path) {
  std::wstring folder{path};
  if (!folder.ends_with(L'\\')) folder += L'\\';
  return folder;
}

std::wstring_view LastComponent(std::wstring_view path) {
  const size_t backslash = path.rfind(L'\\');
  return backslash == kNowhere ? path : path.substr(backslash + 1);
}

}  // namespace windows_system
