#pragma once

#include <vector>

#include "base/bytes.h"
#include "sdk/storage/native/file_object.h"

namespace FileFunctions {

// What a listing shows. It never shows reparse points.
struct ListingFilter {
  basement::CUString pattern;     // With DOS wildcards; empty for everything.
  ULONG attribute_mask = 0;       // Unless 0, an entry has at least one of these.
  bool keep_dot_folders = false;  // ".", ".." and any other folder that begins with a dot.
};

// The pattern with which the native interface matches as DOS does.
basement::CUString ToNativeWildcards(const basement::CUString& pattern);

// Replaces `files` by the entries of an open folder, each named `prefix` and its file name.
NTSTATUS ListDirectory(HANDLE folder, base::MutableByteSpan work_buffer,
                       std::vector<CFileObject>* files, const basement::CUString& prefix,
                       const ListingFilter& filter);

// The same for a path. The entries are named by their NT paths.
NTSTATUS ListFolder(std::vector<CFileObject>* files, const basement::CUString& folder,
                    const ListingFilter& filter);

}  // namespace FileFunctions
