#include "sdk/storage/native/file_search.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/native/directory_listing.h"
#include "sdk/storage/native/file_functions.h"
#include "sdk/storage/native/mount_manager.h"
#include "sdk/storage/native/nt_path.h"
#include "sdk/storage/native/storage_codes.h"

namespace FileFunctions {
namespace {

using basement::CUString;
using storage::StorageMessage;
using namespace windows_system;

constexpr auto kErrors = storage::ErrorsOf(storage::SourceFile::kFileFunctions);

// The letter of "\??\C:...", or 0.
wchar_t LetterOf(std::wstring_view nt_path) {
  if (!nt_path.starts_with(kNtPrefix)) return 0;
  nt_path.remove_prefix(kNtPrefix.size());
  return nt_path.find(L':') == 1 ? RtlUpcaseUnicodeChar(nt_path.front()) : 0;
}

// With its last backslash.
std::wstring_view FolderOf(std::wstring_view path) {
  return path.substr(0, path.size() - LastComponent(path).size());
}

bool IsPattern(std::wstring_view name) { return name.find_first_of(L"*?:") != name.npos; }

bool Covers(const CSearchLinkage& linkage, std::wstring_view folder) {
  if (linkage.root().IsEmpty()) return false;
  return linkage.recursive() ? base::StartsWithIgnoreCase(folder, linkage.root())
                             : base::EqualsIgnoreCase(folder, linkage.root());
}

// A folder that cannot be listed is passed over; these are reasons to give up.
NTSTATUS IfFatal(NTSTATUS status) {
  const bool fatal = status == STATUS_REQUEST_ABORTED || status == STATUS_INSUFFICIENT_RESOURCES;
  return fatal ? status : STATUS_SUCCESS;
}

class Search {
 public:
  Search(std::vector<SearchEntry>& entries, const SearchCallback& callback, SortOrder order)
      : entries_(entries), callback_(callback), order_(order) {}

  NTSTATUS Run(const CUString& root) {
    basement::PostText(StorageMessage::kSearchStarted, root);
    if (!root.IsEmpty()) RETURN_IF_FAILED(SetRoot(root));
    for (SearchEntry& entry : entries_) {
      RETURN_IF_FAILED(basement::IsCancelled() ? kErrors.Aborted() : Prepare(entry));
    }
    // A folder sorts before all that lies in it, so none comes up twice.
    while (!pending_.empty()) {
      const CUString folder = pending_.extract(pending_.begin()).value().view();
      basement::PostText(StorageMessage::kSearchingFolder, folder);
      RETURN_IF_FAILED(basement::IsCancelled() ? kErrors.Aborted() : IfFatal(Visit(folder)));
    }
    return STATUS_SUCCESS;
  }

 private:
  NTSTATUS SetRoot(const CUString& root) {
    RETURN_IF_FAILED(ToNtPathString(root, &root_));
    root_ = AsFolder(root_);
    // A network path has no letter, and a serial number is not always to be had.
    MountMgrNextDriveLetter(root_, &root_letter_);
    GetVolumeSerialOfPath(root_, &root_serial_);
    return STATUS_SUCCESS;
  }

  NTSTATUS PathOf(std::wstring_view name, CUString* nt_path) const {
    if (name.starts_with(L'\\') || StartsWithDriveRoot(name)) return ToNtPathString(name, nt_path);
    if (root_.IsEmpty()) return kErrors.InvalidParameter();
    if (name == L"." || name.starts_with(L".\\")) name.remove_prefix(std::min(name.size(), 2U));
    *nt_path = root_ + name;
    return STATUS_SUCCESS;
  }

  bool LiesOnRootVolume(const CUString& nt_path) const {
    if (root_.IsEmpty() || base::StartsWithIgnoreCase(nt_path, root_)) return true;
    if (root_letter_ != 0 && LetterOf(nt_path) == root_letter_) return true;
    uint32_t serial = 0;
    return root_serial_ != 0 && NT_SUCCESS(GetVolumeSerialOfPath(nt_path, &serial)) &&
           serial == root_serial_;
  }

  NTSTATUS Prepare(SearchEntry& entry) {
    entry.linkage = {};
    CUString path;
    RETURN_IF_FAILED(PathOf(entry.name, &path));
    if (!PathExists(path, true)) {
      if (IsPattern(LastComponent(path)) && LiesOnRootVolume(FolderOf(path))) {
        LookIn(entry, FolderOf(path), LastComponent(path));
      }
    } else if (LiesOnRootVolume(path)) {
      const CFileObject found{path, GetFileAttributesNt(path)};
      if (found.IsFolder()) {
        LookIn(entry, path, L"*.*");
      } else {
        Deliver(entry, found);
      }
    }
    return STATUS_SUCCESS;
  }

  void LookIn(SearchEntry& entry, std::wstring_view folder, std::wstring_view pattern) {
    entry.linkage.SetRoot(AsFolder(folder));
    entry.linkage.SetPath(pattern, entry.recursive);
    pending_.insert(entry.linkage.root());
  }

  // A handle keeps the first pattern that it was asked for, so each listing opens the folder anew.
  NTSTATUS Visit(const CUString& folder) {
    bool descend = false;
    for (SearchEntry& entry : entries_) {
      if (!Covers(entry.linkage, folder)) continue;
      descend = descend || entry.linkage.recursive();
      RETURN_IF_FAILED(IfFatal(DeliverMatches(entry, folder)));
    }
    return descend ? AddSubfolders(folder) : STATUS_SUCCESS;
  }

  NTSTATUS DeliverMatches(SearchEntry& entry, const CUString& folder) const {
    std::vector<CFileObject> files;
    RETURN_IF_FAILED(ListFolder(&files, folder, {entry.linkage.path(), entry.attribute_mask}));
    if (order_ != SortOrder::kAsListed) std::sort(files.begin(), files.end());
    if (order_ == SortOrder::kDescending) std::ranges::reverse(files);
    for (const CFileObject& file : files) {
      if (!file.IsFolder()) Deliver(entry, file);
    }
    return STATUS_SUCCESS;
  }

  NTSTATUS AddSubfolders(const CUString& folder) {
    std::vector<CFileObject> subfolders;
    RETURN_IF_FAILED(ListFolder(&subfolders, folder, {{}, FILE_ATTRIBUTE_DIRECTORY, true}));
    for (const CFileObject& subfolder : subfolders) {
      const std::wstring_view name = LastComponent(subfolder.name);
      if (name != L"." && name != L"..") pending_.emplace(AsFolder(subfolder.name));
    }
    return STATUS_SUCCESS;
  }

  void Deliver(SearchEntry& entry, const CFileObject& file) const {
    if (callback_) {
      callback_(entry, file);
    } else {
      entry.linkage.folders()[FolderOf(file.name)].push_back(file);
    }
  }

  std::vector<SearchEntry>& entries_;
  const SearchCallback& callback_;
  const SortOrder order_;
  CUString root_;
  wchar_t root_letter_ = 0;
  uint32_t root_serial_ = 0;
  std::set<basement::CUStringCaseInsensitive> pending_;
};

}  // namespace

NTSTATUS SearchFiles(std::vector<SearchEntry>* entries, const CUString& root,
                     const SearchCallback& callback, SortOrder order) {
  if (entries == nullptr) return kErrors.InvalidParameter();
  return Search{*entries, callback, order}.Run(root);
}

}  // namespace FileFunctions
