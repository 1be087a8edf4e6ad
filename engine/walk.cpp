#include "engine/walk.h"

#include <new>
#include <utility>
#include <vector>

#include "base/scope_exit.h"
#include "engine/entry_point.h"
#include "engine/files/same_file.h"
#include "engine/io/file_info.h"
#include "engine/io/folder_reader.h"
#include "engine/io/links.h"
#include "engine/io/open.h"
#include "engine/paths.h"
#include "engine/text_list.h"

namespace engine {
namespace {

NTSTATUS OpenAndTestRoot(const Location& folder, bool* is_root) {
  *is_root = false;
  base::UniqueHandle handle;
  RETURN_IF_FAILED(OpenDirectory(&handle, folder, FolderAccess::kRead, FILE_OPEN_REPARSE_POINT));
  IsVolumeRoot(handle.get(), is_root);
  return STATUS_SUCCESS;
}

// The contents of a reparse point that is no link are reached through the driver that owns it, as
// long as that leads to the folder that was looked at: a link put at its name meanwhile is not.
NTSTATUS OpenThrough(base::UniqueHandle* folder, const Location& at) {
  base::UniqueHandle through;
  RETURN_IF_FAILED(OpenDirectory(&through, at));
  if (!IsSameFile(folder->get(), through.get())) return STATUS_OBJECT_NAME_NOT_FOUND;
  *folder = std::move(through);
  return STATUS_SUCCESS;
}

// A listed name goes behind its folder's path, and must lead to no other folder and to no stream.
bool IsPlainName(std::wstring_view name) {
  return !name.empty() && name.find_first_of(L"\\/:") == name.npos;
}

// Keeps the open folders on a stack of its own, since a tree may be thousands of levels deep.
class Walker {
 public:
  Walker(CEraseContext& context, std::wstring_view parent, const Walk& walk)
      : context_(context), parent_(parent), walk_(walk) {}

  NTSTATUS WalkTree(std::wstring_view folder) {
    path_ = folder;
    NTSTATUS status = Enter();
    FolderReader reader;
    while (status != kStatusStopped && !levels_.empty()) status = Step(reader);
    return status;
  }

  NTSTATUS VisitListed(WalkCallback callback, std::wstring_view path) {
    path_ = path;
    return Visit(callback, /*report_status=*/false);
  }

  NTSTATUS VisitListedLink(std::wstring_view path) {
    return walk_.link ? VisitListed(walk_.link, path) : STATUS_SUCCESS;
  }

  // For what the walk cannot get at, so that no callback sees it.
  NTSTATUS Skip(std::wstring_view path, NTSTATUS failure) {
    Note(failure);
    if (!walk_.report_open_failure) return failure;
    context_.current_path = path;
    return context_.ReportStatus(failure);
  }

 private:
  struct Level {
    base::UniqueHandle folder;
    size_t path_length;
    bool restart = true;
  };

  NTSTATUS Step(FolderReader& reader) {
    Level& level = levels_.back();
    path_.resize(level.path_length);
    FolderEntry entry;
    const NTSTATUS status =
        reader.Next(level.folder.get(), std::exchange(level.restart, false), &entry);
    if (status != STATUS_SUCCESS) {
      return Leave(status == STATUS_NO_MORE_FILES ? STATUS_SUCCESS : Note(status));
    }

    path_ += entry.name;
    if (!IsPlainName(entry.name)) return Skip(path_, STATUS_OBJECT_NAME_INVALID);
    const bool is_link = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                         IsReparsePointALink({level.folder.get(), entry.name});
    const bool is_folder = entry.attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (is_folder) path_ += L'\\';
    if (is_link) return VisitLink();
    return is_folder ? Enter() : Visit(walk_.file);
  }

  NTSTATUS VisitLink() { return walk_.link ? Visit(walk_.link) : STATUS_SUCCESS; }

  // A folder that has turned into a link since it was listed is not followed either.
  NTSTATUS Enter() {
    const Location at = Here();
    base::UniqueHandle folder;
    NTSTATUS status = OpenDirectory(&folder, at, FolderAccess::kRead, FILE_OPEN_REPARSE_POINT);
    if (NT_SUCCESS(status) && IsLink(folder.get())) return VisitLink();
    if (NT_SUCCESS(status) && IsReparsePoint(folder.get())) status = OpenThrough(&folder, at);
    if (!NT_SUCCESS(status)) return Skip(path_, status);
    if (walk_.enter) RETURN_UNLESS_SUCCESS(Invoke(walk_.enter));
    levels_.push_back({std::move(folder), path_.size()});
    return STATUS_SUCCESS;
  }

  // The entry in hand, within the folder that listed it.
  Location Here() const {
    if (levels_.empty()) return Location{path_};
    return {levels_.back().folder.get(),
            WithoutTrailingBackslash(std::wstring_view{path_}.substr(levels_.back().path_length))};
  }

  // The folder stays open for the callback, which acts on it through its handle, and is closed
  // before the report, so that a folder that the callback deleted is gone by then.
  NTSTATUS Leave(NTSTATUS status) {
    base::UniqueHandle left = std::move(levels_.back().folder);
    levels_.pop_back();
    if (walk_.leave) {
      {
        const base::ScopeExit forget{[this] { context_.walk_left_folder = nullptr; }};
        context_.walk_left_folder = left.get();
        status = Invoke(walk_.leave);
      }
      left.reset();
      if (status != kStatusStopped) ReportFinished(STATUS_SUCCESS);
    }
    return Pass(status);
  }

  NTSTATUS Visit(WalkCallback callback, bool report_status = true) {
    NTSTATUS status = STATUS_SUCCESS;
    if (callback) {
      status = Invoke(callback);
      if (status == kStatusStopped) return status;
      ReportFinished(report_status ? status : STATUS_SUCCESS);
    }
    return Pass(status);
  }

  // The next object may change at its first touch, so this is the caller's last chance to stop.
  void ReportFinished(NTSTATUS status) {
    if (!context_.ReportProgress(status, true)) context_.stop_deferred = true;
  }

  NTSTATUS Pass(NTSTATUS status) {
    ++context_.items_done;
    return std::exchange(context_.stop_deferred, false) ? kStatusStopped : status;
  }

  NTSTATUS Invoke(WalkCallback callback) {
    // Also when the callback throws: the handle and the path are the walk's.
    const base::ScopeExit forget{[this] {
      context_.walk_folder = nullptr;
      context_.walk_folder_path = {};
    }};
    if (!levels_.empty()) {
      context_.walk_folder = levels_.back().folder.get();
      context_.walk_folder_path = std::wstring_view{path_}.substr(0, levels_.back().path_length);
    }
    return Note(callback(context_, path_, parent_, walk_.user_text));
  }

  NTSTATUS Note(NTSTATUS status) const {
    return walk_.failure ? walk_.failure->Note(status) : status;
  }

  CEraseContext& context_;
  std::wstring_view parent_;
  const Walk& walk_;
  std::wstring path_;
  std::vector<Level> levels_;
};

NTSTATUS WalkTarget(CEraseContext& context, std::wstring_view target, const Walk& walk) {
  if (target.ends_with(L"\\\\")) target.remove_suffix(1);
  const bool is_folder = IsFolderPath(target);
  const std::wstring_view parent = is_folder ? ParentOf(target) : std::wstring_view{};

  // This comes before the test for a root, which would look through a volume's mount point.
  bool is_link = false;
  const NTSTATUS examined = TestForLink(target, &is_link);
  Walker walker{context, parent, walk};
  if (is_link) return walker.VisitListedLink(target);
  if (!is_folder) return walker.VisitListed(walk.file, target);
  // A link that refuses to be opened itself would still lead to its target.
  if (!NT_SUCCESS(examined)) return walker.Skip(target, examined);

  bool is_root = false;
  OpenAndTestRoot(target, &is_root);
  return WalkDirectoryTree(context, target, is_root ? target : parent, walk);
}

}  // namespace

NTSTATUS WalkDirectoryTree(CEraseContext& context, std::wstring_view folder,
                           std::wstring_view parent, const Walk& walk) {
  try {
    return Walker{context, parent, walk}.WalkTree(folder);
  } catch (const std::bad_alloc&) {
    if (walk.failure) walk.failure->Note(STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
}

Result WalkTargetList(CEraseContext& context, const kvsdk::array& targets, const Walk& walk) {
  return RunEntryPoint(context, [&] {
    for (int32_t index = 0; index < targets.count(); ++index) {
      const std::wstring_view target = TextAt(targets, index);
      if (!target.empty() && WalkTarget(context, target, walk) == kStatusStopped) return kStopped;
    }
    return kOk;
  });
}

Location LocateLeftFolder(const CEraseContext& context, std::wstring_view path) {
  if (context.walk_left_folder) return {context.walk_left_folder, L""};
  return LocateEntry(context, path);
}

Location LocateEntry(const CEraseContext& context, std::wstring_view path) {
  if (!context.walk_folder || !path.starts_with(context.walk_folder_path)) return path;
  const std::wstring_view name =
      WithoutTrailingBackslash(path.substr(context.walk_folder_path.size()));
  if (!IsPlainName(name)) return path;
  return {context.walk_folder, name};
}

NTSTATUS CountFileEntry(CEraseContext& context, const std::wstring& path,
                        std::wstring_view /*parent*/, std::wstring_view /*user_text*/) {
  context.current_path = path;
  context.operation = Operation::kCountObjects;
  ++context.items_total;
  return context.ReportStatus(STATUS_SUCCESS);
}

NTSTATUS CountFolderEntry(CEraseContext& context, const std::wstring& path,
                          std::wstring_view /*parent*/, std::wstring_view /*user_text*/) {
  context.current_path = path;
  context.operation = Operation::kCountObjects;
  bool is_root = false;
  const NTSTATUS status = OpenAndTestRoot(LocateEntry(context, path), &is_root);
  if (!is_root) ++context.items_total;
  return context.ReportProgress(status) ? STATUS_SUCCESS : kStatusStopped;
}

Result CountAndWalk(CEraseContext& context, const kvsdk::array& targets, Operation operation,
                    Walk walk) {
  context.items_done = 0;
  context.items_total = 0;
  context.operation = Operation::kCountObjects;
  Result result = WalkTargetList(context, targets,
                                 {.enter = CountFolderEntry,
                                  .file = CountFileEntry,
                                  .link = CountFileEntry,
                                  .report_open_failure = true});
  FirstFailure failure;
  if (result == kOk) {
    context.items_done = 0;
    context.operation = operation;
    walk.failure = &failure;
    result = WalkTargetList(context, targets, walk);
  }
  if (result == kStopped) return context.Finish(kStopped, kStatusStopped);
  return result == kOk ? context.Finish(failure.status()) : result;
}

}  // namespace engine
