#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/nt.h"

struct FolderEntry {
  std::wstring folder;  // Ends with a backslash.
  std::wstring name;
  DWORD attributes = 0;

  std::wstring path() const { return folder + name; }
  bool is_folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool is_link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  bool HasOnly(DWORD allowed) const { return (attributes & ~allowed) == 0; }
};

enum class WalkStep { kNext, kEnter, kStop };

using EntryVisitor = std::function<WalkStep(const FolderEntry& entry)>;
using FolderLeaver = std::function<void(const std::wstring& folder)>;
using SearchFailure = std::function<void(const std::wstring& folder, DWORD error)>;

// Shows `visit` every entry of a folder but "." and "..", in the file system's order and at any
// depth and path length. A subfolder for which it answers kEnter is walked at once and then handed
// to `leave`, with a trailing backslash; a junction or link counts as an empty folder there, and so
// does a folder that cannot be searched. `fail` is told of each search that fails, midway too.
void WalkFolder(std::wstring_view folder, const EntryVisitor& visit, const FolderLeaver& leave = {},
                std::wstring_view pattern = L"*", const SearchFailure& fail = {});

// Whether the path itself is a junction or a symbolic link.
bool IsLink(std::wstring_view path);
