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
  }

  const std::wstring& folder() const { return folder_; }

  std::optional<FolderEntry> Next() {
    while (search_) {
      FolderEntry entry{folder_, found_.cFileName, found_.dwFileAttributes};
      if (!FindNextFileW(search_.get(), &found_)) search_.reset();
      if (entry.name != L"." && entry.name != L"..") return entry;
    }
    return std::nullopt;
  }

 private:
  std::wstring folder_;
  WIN32_FIND_DATAW found_{};
  base::UniqueSearch search_;
};

}  // namespace

void WalkFolder(std::wstring_view folder, const EntryVisitor& visit, const FolderLeaver& leave,
                std::wstring_view pattern) {
  if (folder.empty()) return;
  std::vector<FolderSearch> searches;
  searches.emplace_back(WithTrailingBackslash(folder), pattern);
  while (!searches.empty()) {
    const std::optional<FolderEntry> entry = searches.back().Next();
    if (!entry) {
      if (leave && searches.size() > 1) leave(searches.back().folder());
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
