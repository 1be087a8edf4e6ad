#pragma once

#include <functional>
#include <map>
#include <vector>

#include "sdk/storage/native/file_object.h"

namespace FileFunctions {

// Where one entry of a search looks, and what it has found.
class CSearchLinkage {
 public:
  using Folders = std::map<basement::CUString, std::vector<CFileObject>>;

  void SetRoot(const basement::CUString& root) { root_ = root; }
  void SetPath(const basement::CUString& path, bool recursive) {
    path_ = path;
    recursive_ = recursive;
  }

  const basement::CUString& root() const { return root_; }  // The folder, in NT form.
  const basement::CUString& path() const { return path_; }  // The pattern.
  bool recursive() const { return recursive_; }

  // The files, under the NT paths of their folders, which end in a backslash.
  Folders& folders() { return folders_; }
  const Folders& folders() const { return folders_; }

 private:
  basement::CUString root_;
  basement::CUString path_;
  bool recursive_ = false;
  Folders folders_;
};

struct SearchEntry {
  // A file, a folder, or a folder and a pattern: a full path, or one relative to the search's root.
  basement::CUString name;
  bool recursive = false;
  ULONG attribute_mask = 0;  // As in ListingFilter.
  CSearchLinkage linkage{};  // Filled in by the search.
};

// The order of the files within a folder.
enum class SortOrder { kAsListed, kAscending, kDescending };

using SearchCallback = std::function<void(const SearchEntry& entry, const CFileObject& file)>;

// Hands the files of each entry to the callback or, without one, to the entry's linkage. With a
// root, files and folders on other volumes are left out. So are folders that cannot be listed;
// those are only recorded in the error information.
NTSTATUS SearchFiles(std::vector<SearchEntry>* entries, const basement::CUString& root,
                     const SearchCallback& callback = {}, SortOrder order = SortOrder::kAsListed);

}  // namespace FileFunctions
