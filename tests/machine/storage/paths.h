// From a path on a volume to the place in the file system that it names.
#pragma once

#include "tests/machine/storage/mount.h"

namespace machine {

struct Place {
  // "\folder\name", or "\".
  std::wstring Path() const { return folder_path + L"\\" + name; }
  bool IsRoot() const { return name.empty(); }
  bool IsFolder() const { return facts && (facts->attributes & FILE_ATTRIBUTE_DIRECTORY); }

  protocol::FileId folder = 0;
  std::wstring folder_path{};  // empty for the root
  std::wstring name{};         // as stored, when it exists
  std::wstring stream{};
  bool ends_in_backslash = false;
  std::optional<protocol::Facts> facts{};  // nothing when it does not exist
};

enum class Walk {
  kFollowLinks,
  kStopAtLastLink,
  kIgnoreLinks,
  kMakeFolders,  // and ignore links
};

// Refuses a bad name and a missing folder, and throws Reparse at a link that is followed.
Place Locate(Mount& mount, const std::wstring& path, Walk walk);
// The same for a name relative to an open file or folder, which is found by what it is, not by the
// path that leads to it: another object put at that path later changes nothing. An empty name is
// the object itself, and ":stream" one of its streams.
Place LocateWithin(Mount& mount, const Place& folder, const std::wstring& name, Walk walk);

// The stored spelling of a file's named stream.
std::optional<std::wstring> FindStream(Mount& mount, protocol::FileId file,
                                       const std::wstring& name);

// 0 for a file that is no reparse point.
ULONG ReparseTag(Mount& mount, const protocol::Facts& facts);

// The reparse data of a junction or a symbolic link. A target without a leading backslash is
// relative.
base::Bytes LinkData(ULONG tag, const std::wstring& target);

}  // namespace machine
