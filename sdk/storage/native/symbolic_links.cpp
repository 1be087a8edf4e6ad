#include "sdk/storage/native/symbolic_links.h"

#include "base/text.h"
#include "sdk/storage/native/native_calls.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/text_buffer.h"

namespace windows_system {
namespace {

// The system itself follows no more.
constexpr int kMostLinks = 32;

}  // namespace

std::wstring DriveLetterLink(wchar_t letter) { return std::wstring{kNtPrefix} + letter + L':'; }

std::optional<std::wstring> FollowSymbolicLinks(std::wstring name) {
  for (int followed = 0; followed <= kMostLinks; ++followed) {
    base::UniqueHandle link;
    if (!NT_SUCCESS(OpenSymbolicLink(name, &link))) return name;
    if (!NT_SUCCESS(ReadSymbolicLink(link.get(), &name))) break;
  }
  return std::nullopt;
}

bool ResolveSymbolicLink(std::span<wchar_t> name) {
  if (name.size() < 2) return false;
  const auto target = FollowSymbolicLinks(std::wstring{TextIn(name)});
  return target && StoreText(*target, name);
}

wchar_t DriveLetterOfDevice(const basement::CUString& device_name) {
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const std::wstring link = DriveLetterLink(letter);
    const auto target = FollowSymbolicLinks(link);
    if (target && target != link && base::EqualsIgnoreCase(*target, device_name)) return letter;
  }
  return 0;
}

uint32_t LogicalDriveMask(const CSystemObject& system) {
  if (system.Is2000OrLater()) {
    PROCESS_DEVICEMAP_INFORMATION map{};
    const NTSTATUS status =
        NtQueryInformationProcess(NtCurrentProcess(), ProcessDeviceMap, &map, sizeof map, nullptr);
    return NT_SUCCESS(status) ? map.DriveMap : 0;
  }
  uint32_t mask = 0;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    base::UniqueHandle link;
    if (OpenSymbolicLink(DriveLetterLink(letter), &link) != STATUS_OBJECT_NAME_NOT_FOUND) {
      mask |= DriveLetterBit(letter);
    }
  }
  return mask;
}

}  // namespace windows_system
