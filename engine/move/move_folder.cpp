#include "engine/move/move_folder.h"

#include "base/text.h"
#include "engine/files/wipe_object.h"
#include "engine/io/file_info.h"
#include "engine/io/folder_reader.h"
#include "engine/io/links.h"
#include "engine/io/open.h"
#include "engine/move/copy.h"
#include "engine/move/identity.h"
#include "engine/move/move_file.h"
#include "engine/paths.h"
#include "engine/walk.h"

namespace engine {
namespace {

// The destination folder that the caller named may well be a link: it leads where the caller meant.
// Below it, a link that someone has put at a counterpart's name is opened itself and refused, so
// that no moved file lands in what it leads to.
enum class Counterpart { kNamed, kBelow };

NTSTATUS CreateCounterpart(base::UniqueHandle* folder, const Location& path, ACCESS_MASK access,
                           ULONG attributes, Counterpart kind) {
  const ULONG itself = kind == Counterpart::kBelow ? FILE_OPEN_REPARSE_POINT : 0;
  RETURN_IF_FAILED(SyncCreateFile(
      folder, path, {access, kShareReadWrite, kFolderOptions | itself, FILE_OPEN_IF, attributes}));
  if (kind == Counterpart::kNamed || !IsLink(folder->get())) return STATUS_SUCCESS;
  folder->reset();
  return STATUS_REPARSE_POINT_NOT_RESOLVED;
}

NTSTATUS CreateDestinationFolder(std::wstring_view path) {
  base::UniqueHandle folder;
  return CreateCounterpart(&folder, path, kReadWriteAccess,
                           FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL, Counterpart::kNamed);
}

// Only the folder that is being moved takes its named streams and its security descriptor along;
// those above it have only their own counterparts made.
struct LevelCopy {
  bool information = false;
  bool streams = false;
};

// Hands out the counterpart, open, as `mirror`, which may be the folder that `mirror_at` is in.
NTSTATUS MirrorLevel(CEraseContext& context, const Location& source_at,
                     std::wstring_view source_path, const Location& mirror_at, LevelCopy copy,
                     Counterpart kind, base::UniqueHandle* mirror_out) {
  base::UniqueHandle source;
  RETURN_IF_FAILED(
      SyncCreateFile(&source, source_at,
                     {FILE_GENERIC_READ, kShareReadWrite, kFolderOptions | FILE_OPEN_REPARSE_POINT,
                      FILE_OPEN, FILE_ATTRIBUTE_DIRECTORY}));
  FILE_BASIC_INFORMATION info{};
  const bool known = copy.information && NT_SUCCESS(GetBasicInformation(source.get(), &info));

  base::UniqueHandle mirror;
  RETURN_IF_FAILED(CreateCounterpart(&mirror, mirror_at,
                                     GENERIC_READ | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                     FILE_ATTRIBUTE_DIRECTORY, kind));
  // Before the times, which the writes would change.
  if (copy.streams) {
    RETURN_UNLESS_SUCCESS(CopyFolderStreams(context, source_at, source_path, mirror.get()));
    RETURN_IF_FAILED(CopySecurity(source_at, mirror.get()));
  }
  if (known) SetBasicInformation(mirror.get(), info);
  *mirror_out = std::move(mirror);
  return STATUS_SUCCESS;
}

// Whether the folder's files would land in the tree that is being moved, where they would replace
// files that have not left yet and be moved a second time.
bool LeadsIntoSource(std::wstring_view folder, std::wstring_view parent,
                     std::wstring_view destination) {
  if (LiesWithin(destination, folder)) return !IsSameFolder(destination, parent);

  // When "a\a" moves up by one level, the counterpart of "a\a\a" is "a\a".
  const std::wstring_view listed = folder.substr(0, folder.find(L'\\', parent.size()) + 1);
  return !listed.empty() && listed != folder &&
         IsSameFolder(DestinationOf(folder, parent, destination), listed);
}

NTSTATUS Mirror(CEraseContext& context, std::wstring_view folder, std::wstring_view parent,
                std::wstring_view destination) {
  if (!base::StartsWithIgnoreCase(folder, parent)) return STATUS_INTERNAL_ERROR;
  if (LeadsIntoSource(folder, parent, destination)) return STATUS_INVALID_PARAMETER;
  if (parent.empty() || parent.size() == folder.size()) return CreateDestinationFolder(destination);

  // Each counterpart below the named folder is made within the one above it, not by its path.
  base::UniqueHandle mirror;
  for (size_t end = parent.size(); end != 0; end = folder.find(L'\\', end) + 1) {
    const std::wstring_view level = folder.substr(0, end);
    // The folder itself is an entry of the folder that the walk has open.
    const bool is_folder = end == folder.size();
    const bool is_named = end == parent.size();
    const std::wstring mirror_path = DestinationOf(level, parent, destination);
    const Location mirror_at =
        is_named ? Location{mirror_path} : Location{mirror.get(), NameOf(mirror_path)};
    RETURN_UNLESS_SUCCESS(
        MirrorLevel(context, is_folder ? LocateEntry(context, level) : level, level, mirror_at,
                    {.information = !is_named, .streams = is_folder},
                    is_named ? Counterpart::kNamed : Counterpart::kBelow, &mirror));
  }
  return STATUS_SUCCESS;
}

// STATUS_NO_MORE_FILES for an empty folder. A link that has taken the folder's name meanwhile is
// not followed: it stays, and so does the folder that the walk emptied, wherever it went.
NTSTATUS FindAnyEntry(const Location& at) {
  base::UniqueHandle folder;
  RETURN_IF_FAILED(OpenDirectory(&folder, at, FolderAccess::kRead, FILE_OPEN_REPARSE_POINT));
  if (IsLink(folder.get())) return STATUS_REPARSE_POINT_NOT_RESOLVED;
  FolderEntry entry;
  return FolderReader{}.Next(folder.get(), /*restart=*/true, &entry);
}

}  // namespace

NTSTATUS MirrorFolder(CEraseContext& context, const std::wstring& path, std::wstring_view parent,
                      std::wstring_view destination_folder) {
  context.BeginObject(Operation::kMove, path, context.pass_count);
  return context.ReportIfFailed(Mirror(context, path, parent, destination_folder));
}

NTSTATUS RemoveEmptySourceFolder(CEraseContext& context, const std::wstring& path,
                                 std::wstring_view parent, std::wstring_view destination_folder) {
  context.BeginObject(Operation::kWipeFile, path, context.pass_count);
  if (IsSameFolder(path, DestinationOf(path, parent, destination_folder))) return STATUS_SUCCESS;
  const Location at = LocateLeftFolder(context, path);
  const NTSTATUS status = FindAnyEntry(at);
  // The folder's named streams, which went with it, are overwritten there too.
  if (status == STATUS_NO_MORE_FILES) {
    // A volume's root stays, and its streams with it: they were not copied, so they are not wiped.
    if (parent.size() == path.size()) return STATUS_SUCCESS;
    const std::wstring mirror = DestinationOf(path, parent, destination_folder);
    RETURN_UNLESS_SUCCESS(context.ReportIfFailed(CompareWithCopy(at, mirror)));
    return WipeDirectory(context, path);
  }
  // Something has stayed in it, or the folder could not be read and stays too.
  return context.ReportIfFailed(status);
}

}  // namespace engine
