#include "engine/move/identity.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "engine/paths.h"

namespace engine {
namespace {

constexpr std::wstring_view kRedirectors[] = {L"\\Device\\LanmanRedirector", L"\\Device\\Mup"};

// What a file system answers that has no numbers, or none of 64 bits for this file.
constexpr LONGLONG kNoFileNumber = 0;
constexpr LONGLONG kAmbiguousFileNumber = -1;

struct ObjectNumber {
  ULONG volume_serial;
  LONGLONG file_number;

  bool operator==(const ObjectNumber&) const = default;
};

std::optional<ObjectNumber> NumberOf(HANDLE object) {
  FILE_INTERNAL_INFORMATION file{};
  FILE_FS_VOLUME_INFORMATION volume{};
  if (!NT_SUCCESS(
          SyncQueryInformation(object, nullptr, &file, sizeof file, FileInternalInformation)) ||
      file.IndexNumber.QuadPart == kNoFileNumber ||
      file.IndexNumber.QuadPart == kAmbiguousFileNumber) {
    return std::nullopt;
  }
  // The label does not fit, and a volume that gives no serial number counts as number 0.
  SyncQueryVolumeInformation(object, nullptr, &volume, sizeof volume, FileFsVolumeInformation);
  return ObjectNumber{volume.VolumeSerialNumber, file.IndexNumber.QuadPart};
}

// Empty for an object on the network.
std::wstring LocalVolumeOf(HANDLE object) {
  std::wstring device;
  if (!NT_SUCCESS(GetVolumeDevicePath(object, &device)) || IsNetworkDevice(device)) device.clear();
  return device;
}

// The path with the links on its way resolved. Empty for an object on the network.
std::wstring RealPathOf(HANDLE object) {
  const std::wstring device = LocalVolumeOf(object);
  std::wstring name;
  return !device.empty() && NT_SUCCESS(QueryFileName(object, &name)) ? device + name : L"";
}

bool AnyFolderOnTheWayIs(std::wstring_view path, HANDLE wanted) {
  for (; path.size() > 1; path = ParentOf(path)) {
    base::UniqueHandle folder;
    if (NT_SUCCESS(OpenDirectory(&folder, path)) && IsSameObject(folder.get(), wanted)) return true;
  }
  return false;
}

}  // namespace

bool IsNetworkDevice(std::wstring_view device_path) {
  for (const std::wstring_view redirector : kRedirectors) {
    if (base::StartsWithIgnoreCase(device_path, redirector)) return true;
  }
  return false;
}

bool IsSameObject(HANDLE a, HANDLE b) {
  // A clone of a volume has the same numbers throughout.
  const std::wstring volume_a = LocalVolumeOf(a);
  const std::wstring volume_b = LocalVolumeOf(b);
  if (!volume_a.empty() && !volume_b.empty() && !base::EqualsIgnoreCase(volume_a, volume_b)) {
    return false;
  }
  if (const auto number = NumberOf(a)) return number == NumberOf(b);
  const std::wstring path = RealPathOf(a);
  return !path.empty() && base::EqualsIgnoreCase(path, RealPathOf(b));
}

bool AreKnownToDiffer(HANDLE a, HANDLE b) {
  const std::wstring volume_a = LocalVolumeOf(a);
  const std::wstring volume_b = LocalVolumeOf(b);
  if (!volume_a.empty() && !volume_b.empty() && !base::EqualsIgnoreCase(volume_a, volume_b)) {
    return true;
  }
  const auto number_a = NumberOf(a);
  const auto number_b = NumberOf(b);
  if (number_a && number_b) return number_a != number_b;
  const std::wstring path_a = RealPathOf(a);
  const std::wstring path_b = RealPathOf(b);
  return !path_a.empty() && !path_b.empty() && !base::EqualsIgnoreCase(path_a, path_b);
}

bool IsSameFolder(std::wstring_view a, std::wstring_view b) {
  if (base::EqualsIgnoreCase(a, b)) return true;
  base::UniqueHandle first;
  base::UniqueHandle second;
  return NT_SUCCESS(OpenDirectory(&first, a)) && NT_SUCCESS(OpenDirectory(&second, b)) &&
         IsSameObject(first.get(), second.get());
}

bool LiesWithin(std::wstring_view inner, std::wstring_view outer) {
  if (base::StartsWithIgnoreCase(inner, outer)) return true;
  base::UniqueHandle outer_folder;
  if (!NT_SUCCESS(OpenDirectory(&outer_folder, outer))) return false;

  base::UniqueHandle existing;
  while (inner.size() > 1 && !NT_SUCCESS(OpenDirectory(&existing, inner))) inner = ParentOf(inner);
  if (!existing) return false;
  const std::wstring real_path = RealPathOf(existing.get());
  return AnyFolderOnTheWayIs(real_path.empty() ? inner : real_path, outer_folder.get());
}

}  // namespace engine
