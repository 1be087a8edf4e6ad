#include "sdk/storage/native/file_system_kind.h"

#include <iterator>

#include "base/text.h"

namespace storage {
namespace {

constexpr const wchar_t* kNames[] = {L"UNKNOWN", L"RAW",  L"NTFS", L"FAT", L"FAT32",
                                     L"EXFAT",   L"CDFS", L"UDF",  L"EXT", L"EXT2"};

}  // namespace

FileSystemKind FileSystemKindFromName(std::wstring_view name) {
  for (size_t kind = 0; kind < std::size(kNames); ++kind) {
    if (base::EqualsIgnoreCase(name, kNames[kind])) return static_cast<FileSystemKind>(kind);
  }
  return FileSystemKind::kUnknown;
}

const wchar_t* FileSystemTypeName(FileSystemKind kind) {
  const auto index = static_cast<size_t>(kind);
  return kNames[index < std::size(kNames) ? index : 0];
}

}  // namespace storage
