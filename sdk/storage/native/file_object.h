#pragma once

#include <cstdint>
#include <vector>

#include "base/nt.h"
#include "sdk/foundation/ustring.h"

namespace FileFunctions {

// In bytes, from the start of the volume.
struct FileExtent {
  uint64_t offset = 0;
  uint64_t length = 0;

  bool operator==(const FileExtent&) const = default;
};

// A file or folder that a listing has found.
struct CFileObject {
  CFileObject(const basement::CUString& path, ULONG file_attributes)
      : name(path), attributes(file_attributes) {}

  bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool operator<(const CFileObject& other) const { return name.IsLess(other.name); }

  basement::CUString name;  // The full path.
  ULONG attributes;
  std::vector<FileExtent> extents;  // Empty until they are collected.
};

}  // namespace FileFunctions
