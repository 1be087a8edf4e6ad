#include "src/dll/jobs/trash_wiping.h"

#include <shellapi.h>

#include <algorithm>

#include "base/text.h"
#include "src/dll/system/folder_walk.h"
#include "src/dll/system/os_info.h"
#include "src/dll/system/paths.h"
#include "src/dll/system/security.h"

namespace {

std::wstring RootOf(wchar_t letter) { return base::Format(L"%c:\\", letter); }

bool IsShellsOwn(const FolderEntry& entry) {
  return !entry.is_folder() && (base::EqualsIgnoreCase(entry.name, L"desktop.ini") ||
                                base::EqualsIgnoreCase(entry.name, L"INFO2"));
}

// Other systems can write names with "|" or "*", which in a list would spell some other file's
// path. With "?" in their place the entry names nothing, fails and is reported.
void AppendEntry(std::wstring path, std::wstring& list) {
  std::ranges::replace_if(
      path, [](wchar_t c) { return c == kListSeparator || c == kSharedMark; }, L'?');
  list.append(path).push_back(kListSeparator);
}

// Empty for a volume without a file system, and nothing when the volume cannot be asked.
std::optional<std::wstring> FileSystemOf(const std::wstring& root) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH)) {
    if (GetLastError() == ERROR_UNRECOGNIZED_VOLUME) return std::wstring{};
    return std::nullopt;
  }
  return name;
}

bool AreAllBinsEmpty(decltype(SHQueryRecycleBinW)* query, const std::vector<std::wstring>& roots) {
  static_assert(sizeof(SHQUERYRBINFO) == 20);
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const std::wstring root = RootOf(letter);
    SHQUERYRBINFO bin{sizeof bin, 0, 0};
    const bool may_hold_items = SUCCEEDED(query(root.c_str(), &bin))
                                    ? bin.i64NumItems > 0
                                    : std::ranges::find(roots, root) != roots.end();
    if (may_hold_items) return false;
  }
  return true;
}

void LogMissing(const wchar_t* function) {
  Log(kLogError, L"CProgressDialog::UpdateDataThread(): %s() not available", function);
}

}  // namespace

std::vector<std::wstring> ListFixedDrives() {
  std::vector<std::wstring> roots;
  const DWORD present = GetLogicalDrives();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    if ((present >> (letter - L'A') & 1) == 0) continue;
    const UINT type = GetDriveTypeW(RootOf(letter).c_str());
    if (type == DRIVE_FIXED || type == DRIVE_RAMDISK) roots.push_back(RootOf(letter));
  }
  return roots;
}

void ListFolderRecursive(const std::wstring& folder, std::wstring& list) {
  const auto list_file = [&](const FolderEntry& entry) {
    if (!entry.is_folder() && !IsShellsOwn(entry)) AppendEntry(entry.path(), list);
    return WalkStep::kEnter;
  };
  // A subfolder is listed behind its contents in any case, and the erase reports it when it could
  // not be emptied. The bin itself is listed only then: what it holds is not lost from sight.
  const std::wstring bin = WithTrailingBackslash(folder);
  const auto failed = [&](const std::wstring& searched, DWORD error) {
    const bool is_missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                            error == ERROR_UNRECOGNIZED_VOLUME;
    if (searched == bin && !is_missing) AppendEntry(bin, list);
  };
  WalkFolder(
      folder, list_file, [&](const std::wstring& done) { AppendEntry(done, list); }, L"*", failed);
}

CTrashWiping::CTrashWiping(std::wstring sid)
    : sid_(sid.empty() ? GetCurrentUserSid() : std::move(sid)) {
  FindRecycleBins();
  for (const std::wstring& bin : bins_) {
    if (!IsLink(bin) && !IsLink(SplitPath(bin).folder)) ListFolderRecursive(bin, list_);
  }
}

bool CTrashWiping::Process(uint32_t method, bool analyze_only, FileWipingCallback callback) {
  if (!CFileWiping::Process(list_.c_str(), method, analyze_only, callback)) return false;
  // A drive that could not be asked may hold a bin that was never listed.
  if (!read_every_drive_) return false;
  // The shell no longer counts a file whose index entry was wiped, and might yet delete it.
  if (erased_everything()) UpdateRecycleBinIcon();
  return true;
}

void CTrashWiping::FindRecycleBins() {
  const wchar_t* const ntfs_bins =
      GetOsMajorVersion() < kVistaMajorVersion ? L"RECYCLER\\" : L"$RECYCLE.BIN\\";
  for (const std::wstring& root : ListFixedDrives()) {
    const std::optional<std::wstring> file_system = FileSystemOf(root);
    if (!file_system) {
      read_every_drive_ = false;
      roots_.push_back(root);
      continue;
    }
    if (file_system->empty()) continue;
    roots_.push_back(root);
    if (!base::EqualsIgnoreCase(*file_system, L"NTFS")) {
      bins_.push_back(root + L"RECYCLED");
    } else if (!sid_.empty()) {
      bins_.push_back(root + ntfs_bins + sid_);
    }
  }
}

// The shell redraws the icon when it has emptied the bins itself. It deletes without wiping, so it
// is asked only when there is certainly nothing left to delete.
void CTrashWiping::UpdateRecycleBinIcon() const {
  const base::UniqueModule shell{LoadLibraryW(L"shell32.dll")};
  if (!shell) {
    return Log(kLogError, L"%s: Error loading shell32.dll", L"CTrashWiping::UpdateRecycleBinIcon");
  }
  const auto query =
      base::FindFunction<decltype(SHQueryRecycleBinW)>(shell.get(), "SHQueryRecycleBinW");
  if (query == nullptr) return LogMissing(L"SHQueryRecycleBinW");
  if (!AreAllBinsEmpty(query, roots_)) return;

  const auto empty =
      base::FindFunction<decltype(SHEmptyRecycleBinW)>(shell.get(), "SHEmptyRecycleBinW");
  if (empty == nullptr) return LogMissing(L"SHEmptyRecycleBinW");
  empty(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
}
