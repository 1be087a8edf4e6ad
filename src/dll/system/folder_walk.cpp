#include "src/dll/system/folder_walk.h"

#include <optional>
#include <vector>

#include "base/handle.h"
#include "src/dll/system/paths.h"

namespace {

class FolderSearch {
 public:
  // An empty pattern finds nothing.
  FolderSearch(std::wstring folder, std::wstring_view pattern) : folder_(std::move(folder)) {
    if (pattern.empty()) return;
    const std::wstring query = MakeExtendedPath(folder_).append(pattern);
    search_.reset(base::NullIfInvalid(FindFirstFileW(query.c_str(), &found_)));
    if (!search_) End();
  }

  const std::wstring& folder() const { return folder_; }
  // Why the search has ended early, or ERROR_SUCCESS.
  DWORD error() const { return error_; }

  std::optional<FolderEntry> Next() {
    while (search_) {
      FolderEntry entry{folder_, found_.cFileName, found_.dwFileAttributes};
      if (!FindNextFileW(search_.get(), &found_)) End();
      if (entry.name != L"." && entry.name != L"..") return entry;
    }
    return std::nullopt;
  }

 private:
  void End() {
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) error_ = error;
    search_.reset();
  }

  std::wstring folder_;
  DWORD error_ = ERROR_SUCCESS;
  WIN32_FIND_DATAW found_{};
  base::UniqueSearch search_;
};

}  // namespace

void WalkFolder(std::wstring_view folder, const EntryVisitor& visit, const FolderLeaver& leave,
                std::wstring_view pattern, const SearchFailure& fail) {
  if (folder.empty()) return;
  std::vector<FolderSearch> searches;
  searches.emplace_back(WithTrailingBackslash(folder), pattern);
  while (!searches.empty()) {
    const std::optional<FolderEntry> entry = searches.back().Next();
    if (!entry) {
      const FolderSearch& done = searches.back();
      if (fail && done.error() != ERROR_SUCCESS) fail(done.folder(), done.error());
      if (leave && searches.size() > 1) leave(done.folder());
      searches.pop_back();
      continue;
    }
    const WalkStep step = visit(*entry);
    if (step == WalkStep::kStop) return;
    if (step == WalkStep::kEnter && entry->is_folder()) {
      searches.emplace_back(entry->path() + L'\\', entry->is_link() ? L"" : pattern);
    }
  }
}

bool IsLink(std::wstring_view path) {
  path = WithoutTrailingBackslashes(path);
  if (path.ends_with(L':')) return false;  // A drive's root.
  const DWORD attributes = GetFileAttributesW(MakeExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
