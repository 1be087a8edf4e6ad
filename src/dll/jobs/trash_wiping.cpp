#include "src/dll/jobs/trash_wiping.h"

#include <shellapi.h>

#include <algorithm>

#include "base/text.h"
#include "engine/io/folder_reader.h"
#include "engine/io/links.h"
#include "engine/io/open.h"
#include "engine/paths.h"
#include "src/dll/system/os_info.h"
#include "src/dll/system/paths.h"
#include "src/dll/system/security.h"

namespace {

std::wstring RootOf(wchar_t letter) { return base::Format(L"%c:\\", letter); }

bool IsShellsOwn(std::wstring_view name) {
  return base::EqualsIgnoreCase(name, L"desktop.ini") || base::EqualsIgnoreCase(name, L"INFO2");
}

// Other systems can write names with "|" or "*", which in a list would spell some other file's
// path. With "?" in their place the entry names nothing, fails and is reported.
std::wstring AsListed(std::wstring path) {
  std::ranges::replace_if(
      path, [](wchar_t c) { return c == kListSeparator || c == kSharedMark; }, L'?');
  return path;
}

void AppendEntry(const std::wstring& path, std::wstring& list) {
  list.append(AsListed(path)).push_back(kListSeparator);
}

// How the list's entry for a path is opened.
std::wstring NtPathOf(const std::wstring& path) {
  return std::wstring{kNtPrefix}.append(AsListed(path));
}

bool IsMissing(NTSTATUS status) {
  return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND ||
         status == STATUS_UNRECOGNIZED_VOLUME;
}

// A folder of a bin, opened within the one above it: a junction, a link or any other reparse point
// that has taken its name is opened itself and refused, never entered.
NTSTATUS OpenBinFolder(base::UniqueHandle* folder, const engine::Location& at) {
  RETURN_IF_FAILED(
      engine::OpenDirectory(folder, at, engine::FolderAccess::kRead, FILE_OPEN_REPARSE_POINT));
  if (!engine::IsReparsePoint(folder->get())) return STATUS_SUCCESS;
  folder->reset();
  return STATUS_REPARSE_POINT_NOT_RESOLVED;
}

// The bin, within the folder that holds it, which must not be a link either.
NTSTATUS OpenBin(base::UniqueHandle* bin, const std::wstring& path) {
  const PathParts parts = SplitPath(path);
  base::UniqueHandle above;
  RETURN_IF_FAILED(OpenBinFolder(&above, NtPathOf(WithTrailingBackslash(parts.folder))));
  return OpenBinFolder(bin, {above.get(), parts.name});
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

CTrashWiping::CTrashWiping(std::wstring sid)
    : sid_(sid.empty() ? GetCurrentUserSid() : std::move(sid)) {
  FindRecycleBins();
  for (const std::wstring& bin : bins_) ListBin(bin);
}

bool CTrashWiping::Process(uint32_t method, bool analyze_only, FileWipingCallback callback) {
  const bool processed = CFileWiping::Process(list_.c_str(), method, analyze_only, callback);
  // Nor do they keep the shell from emptying the bins.
  folders_.clear();
  if (!processed) return false;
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

void CTrashWiping::ListBin(const std::wstring& bin) {
  struct Level {
    HANDLE folder;
    std::wstring path;  // With its backslash.
    bool restart = true;
  };
  base::UniqueHandle opened;
  const NTSTATUS status = OpenBin(&opened, bin);
  if (!NT_SUCCESS(status)) {
    if (!IsMissing(status) && status != STATUS_REPARSE_POINT_NOT_RESOLVED) {
      AppendEntry(bin + L'\\', list_);
    }
    return;
  }
  std::vector<Level> levels{{opened.get(), bin + L'\\'}};
  KeepFolder(levels.back().path, std::move(opened));

  engine::FolderReader reader;
  while (!levels.empty()) {
    engine::FolderEntry entry;
    const NTSTATUS read =
        reader.Next(levels.back().folder, std::exchange(levels.back().restart, false), &entry);
    if (read != STATUS_SUCCESS) {
      const std::wstring done = std::move(levels.back().path);
      levels.pop_back();
      // The erase reports a subfolder that it could not empty.
      if (!levels.empty() || read != STATUS_NO_MORE_FILES) AppendEntry(done, list_);
      continue;
    }
    if (entry.name.empty()) continue;
    const std::wstring path = levels.back().path + entry.name;
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (!IsShellsOwn(entry.name)) AppendEntry(path, list_);
      continue;
    }
    // A link is listed as an empty folder, so that it goes and what it leads to stays.
    base::UniqueHandle sub;
    if (!NT_SUCCESS(OpenBinFolder(&sub, {levels.back().folder, entry.name}))) {
      AppendEntry(path + L'\\', list_);
      continue;
    }
    levels.push_back({sub.get(), path + L'\\'});
    KeepFolder(levels.back().path, std::move(sub));
  }
}

void CTrashWiping::KeepFolder(const std::wstring& path, base::UniqueHandle folder) {
  folders_.insert_or_assign(NtPathOf(path), std::move(folder));
}

bool CTrashWiping::IsBin(const ListEntry& entry) const {
  return std::ranges::any_of(
      bins_, [&](const std::wstring& bin) { return entry.nt_path == NtPathOf(bin + L'\\'); });
}

Outcome CTrashWiping::FindEntryFolder(const ListEntry& entry, EntryFolder* folder) {
  const base::ScopedLock lock{folders_lock_};
  // All that a folder held has been erased by now; its own handle is the erase's from here on.
  if (entry.is_folder) {
    if (auto own = folders_.extract(entry.nt_path)) folder->itself = std::move(own.mapped());
  }
  const auto found = folders_.find(engine::ParentOf(entry.nt_path));
  if (found != folders_.end()) {
    folder->handle = found->second.get();
    folder->path = found->first;
    return {};
  }
  // A bin that could not be read is named by the job itself, and fails by its whole path.
  if (IsBin(entry)) return {};
  return {engine::kFailed, ERROR_PATH_NOT_FOUND};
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
