#pragma once

#include <cstdint>
#include <string_view>

namespace storage {

// The host sees these numbers.
enum class FileSystemKind : uint16_t {
  kUnknown = 0,
  kRaw = 1,
  kNtfs = 2,
  kFat = 3,
  kFat32 = 4,
  kExFat = 5,
  kCdfs = 6,
  kUdf = 7,
  kExt = 8,
  kExt2 = 9,
};

constexpr bool IsFat(FileSystemKind kind) {
  return kind == FileSystemKind::kFat || kind == FileSystemKind::kFat32;
}

// Takes the name that a file system reports, in any case.
FileSystemKind FileSystemKindFromName(std::wstring_view name);

// "UNKNOWN" for a number that is no kind.
const wchar_t* FileSystemTypeName(FileSystemKind kind);

}  // namespace storage
