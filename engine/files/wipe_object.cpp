#include "engine/files/wipe_object.h"

#include <utility>

#include "engine/files/same_file.h"
#include "engine/files/scramble_name.h"
#include "engine/files/wipe_stream.h"
#include "engine/io/file_info.h"
#include "engine/io/links.h"
#include "engine/io/streams.h"
#include "engine/paths.h"

namespace engine {
namespace {

// A shared file is never opened with the right to delete, which an open that deletes on close asks
// for: the system refuses that open as an invalid parameter. The erase of a shared file ends with
// that refusal, however its delete went, as callers expect.
constexpr NTSTATUS kSharedFileLastOpen = STATUS_INVALID_PARAMETER;

struct FileFacts {
  // Kept open: whatever the erase opens at the name later must be this file.
  base::UniqueHandle inspected;
  ULONG names = 0;
  bool is_link = false;
  // Keeps a link that is put in the file's place meanwhile from being followed.
  ULONG open_options = FILE_OPEN_REPARSE_POINT;
  StreamNames named_streams;
};

NTSTATUS CountNames(HANDLE file, ULONG* names) {
  FILE_STANDARD_INFORMATION standard{};
  RETURN_IF_FAILED(
      SyncQueryInformation(file, nullptr, &standard, sizeof standard, FileStandardInformation));
  *names = standard.NumberOfLinks;
  return STATUS_SUCCESS;
}

// What the caller looked at before the erase began, if anything.
struct KnownFile {
  HANDLE file = nullptr;
  ULONG names = 0;
};

// Before its protection is touched, the file at the name must be the one that the caller knows.
NTSTATUS CheckKnown(HANDLE inspected, ULONG names, const KnownFile& known) {
  if (!known.file) return STATUS_SUCCESS;
  if (!IsSameFile(known.file, inspected) || names > known.names) return STATUS_SHARING_VIOLATION;
  return STATUS_SUCCESS;
}

NTSTATUS UnprotectAndInspect(const Location& at, const KnownFile& known, FileFacts* facts) {
  RETURN_IF_FAILED(OpenFile(&facts->inspected, at, FileAccess::kRead, FILE_OPEN_REPARSE_POINT));
  const HANDLE file = facts->inspected.get();
  FILE_BASIC_INFORMATION info{};
  RETURN_IF_FAILED(GetBasicInformation(file, &info));
  RETURN_IF_FAILED(CountNames(file, &facts->names));
  RETURN_IF_FAILED(CheckKnown(file, facts->names, known));
  ClearProtectionAttributes(file, info);

  facts->is_link = IsLink(file, info.FileAttributes);
  // The data behind any other reparse point is reached only through the driver that owns it. A
  // link's own streams are listed: they go with it.
  const bool is_reparse_point = info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (is_reparse_point && !facts->is_link) facts->open_options = 0;
  return ListNamedStreams(file, &facts->named_streams);
}

// What was opened again at the name must be what was inspected there, or it is closed unchanged.
NTSTATUS CheckIdentity(base::UniqueHandle* opened, HANDLE inspected) {
  if (IsSameFile(inspected, opened->get())) return STATUS_SUCCESS;
  opened->reset();
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Another file put at the name since the inspection, a hard link to another's file say, is refused
// before anything touches it; so is the inspected file once it has a name that was not counted,
// whose owner did not ask for its content to go. The handle is closed then.
NTSTATUS CheckInspected(base::UniqueHandle* file, const FileFacts& facts) {
  ULONG names = 0;
  NTSTATUS status = CheckIdentity(file, facts.inspected.get());
  if (NT_SUCCESS(status)) status = CountNames(file->get(), &names);
  if (NT_SUCCESS(status) && names > facts.names) status = STATUS_TOO_MANY_LINKS;
  if (!NT_SUCCESS(status)) file->reset();
  return status;
}

NTSTATUS ReopenInspected(base::UniqueHandle* file, const Location& at, FileAccess access,
                         const FileFacts& facts) {
  RETURN_IF_FAILED(OpenFile(file, at, access, facts.open_options));
  return CheckInspected(file, facts);
}

// Succeeds when every stream has had at least one whole pass and no write has failed.
// `covered` receives the end of what the unnamed stream's passes covered.
NTSTATUS WipeAllStreams(CEraseContext& context, HANDLE file, const std::wstring& path,
                        const FileFacts& facts, uint64_t* covered) {
  FirstFailure failure;
  for (size_t named = 0; named <= facts.named_streams.size(); ++named) {
    // The named streams are opened through the file's handle, and so are its own.
    const Overwrite outcome = named == 0
                                  ? WipeOpenStream(context, file, path, covered)
                                  : WipeStream(context, {file, L""}, path,
                                               facts.named_streams[named - 1], facts.open_options);
    failure.Note(outcome.failure.status());
    if (outcome.stopped) {
      const bool is_last = named == facts.named_streams.size();
      if (failure || !is_last || !outcome.whole_pass) return kStatusStopped;
      context.stop_deferred = true;
    }
    if (failure && named == 0) break;
  }
  return failure.status();
}

// What another opener has added since the passes; a stop or a failure is the file's result.
NTSTATUS OverwriteLateAdditions(CEraseContext& context, HANDLE file, uint64_t covered) {
  const Overwrite outcome = OverwriteAdditions(context, file, &covered);
  return outcome.stopped ? kStatusStopped : outcome.failure.status();
}

NTSTATUS Remove(CEraseContext& context, HANDLE file, const std::wstring& path) {
  FirstFailure failure;
  failure.Note(ScrambleName(context, file, path));
  failure.Note(SetDeleteDisposition(file, true));
  return failure.status();
}

// A shared file's handle for the passes has no right to delete: another one is opened that has
// only that right, once nothing has been added to the file meanwhile.
NTSTATUS RemoveSharedFile(CEraseContext& context, const Location& at, HANDLE file,
                          const FileFacts& facts, uint64_t covered) {
  RETURN_UNLESS_SUCCESS(OverwriteLateAdditions(context, file, covered));
  base::UniqueHandle deleter;
  RETURN_IF_FAILED(SyncCreateFile(
      &deleter, at,
      {DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, kFileOptions | facts.open_options}));
  RETURN_IF_FAILED(CheckInspected(&deleter, facts));
  RETURN_IF_FAILED(SetDeleteDisposition(deleter.get(), true));
  return kSharedFileLastOpen;
}

// Before the truncation, which frees the clusters, what was added meanwhile is overwritten too.
NTSTATUS RemoveFile(CEraseContext& context, const Location& at, HANDLE file,
                    const std::wstring& path, const FileFacts& facts, uint64_t covered) {
  if (context.shared_object) return RemoveSharedFile(context, at, file, facts, covered);
  RETURN_UNLESS_SUCCESS(OverwriteLateAdditions(context, file, covered));
  SetEndOfFile(file, 0);
  return Remove(context, file, path);
}

// The streams of a folder or of a link hold data as a file's do. They are opened through the
// object's own handle, and are its own: a link is not followed to the streams of its target.
NTSTATUS WipeOwnStreams(CEraseContext& context, HANDLE object, const std::wstring& path,
                        const StreamNames& names) {
  const std::wstring_view reported = WithoutTrailingBackslash(path);
  FirstFailure failure;
  for (const std::wstring& name : names) {
    const Overwrite outcome =
        WipeStream(context, {object, L""}, reported, name, FILE_OPEN_REPARSE_POINT);
    if (outcome.stopped) return kStatusStopped;
    failure.Note(outcome.failure.status());
  }
  return failure.status();
}

// The link itself goes, with what its own streams hold, and what it leads to stays.
NTSTATUS RemoveLink(CEraseContext& context, const Location& at, const std::wstring& path,
                    const FileFacts& facts) {
  base::UniqueHandle link;
  RETURN_IF_FAILED(ReopenInspected(&link, at, FileAccess::kDelete, facts));
  RETURN_UNLESS_SUCCESS(WipeOwnStreams(context, link.get(), path, facts.named_streams));
  context.BeginObject(Operation::kWipeFile, path, context.pass_index_base);
  return Remove(context, link.get(), path);
}

NTSTATUS UnprotectFolder(base::UniqueHandle* folder, const Location& at, bool* is_root) {
  RETURN_IF_FAILED(SyncCreateFile(folder, at,
                                  {GENERIC_READ | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                   kFolderOptions | FILE_OPEN_REPARSE_POINT}));
  IsVolumeRoot(folder->get(), is_root);
  if (!*is_root) ClearProtectionAttributes(folder->get());
  return STATUS_SUCCESS;
}

NTSTATUS WipeFolderStreams(CEraseContext& context, HANDLE folder, const std::wstring& path) {
  StreamNames names;
  RETURN_IF_FAILED(ListNamedStreams(folder, &names));
  const NTSTATUS status = WipeOwnStreams(context, folder, path, names);
  context.BeginObject(Operation::kWipeFile, path, context.pass_count);
  return status;
}

// The inspected folder's handle has no right to delete, and is closed once the folder that is
// opened with it is known to be the same.
NTSTATUS RemoveFolder(CEraseContext& context, const Location& at, base::UniqueHandle inspected,
                      const std::wstring& path) {
  base::UniqueHandle folder;
  RETURN_IF_FAILED(OpenDirectory(&folder, at, FolderAccess::kWrite, FILE_OPEN_REPARSE_POINT));
  RETURN_IF_FAILED(CheckIdentity(&folder, inspected.get()));
  inspected.reset();

  // A trial first: a folder that has to stay keeps its name and its streams.
  RETURN_IF_FAILED(SetDeleteDisposition(folder.get(), true));
  RETURN_IF_FAILED(SetDeleteDisposition(folder.get(), false));
  RETURN_UNLESS_SUCCESS(WipeFolderStreams(context, folder.get(), path));
  context.bytes_total = kNominalFolderSize;
  RETURN_IF_FAILED(ScrambleName(context, folder.get(), path));
  RETURN_IF_FAILED(SetDeleteDisposition(folder.get(), true));
  return NtClose(folder.release());
}

NTSTATUS WipeFileAt(CEraseContext& context, const std::wstring& path, const KnownFile& known) {
  context.BeginObject(Operation::kWipeFile, path, context.pass_index_base);
  const Location at = LocateEntry(context, path);
  FileFacts facts;
  RETURN_UNLESS_SUCCESS(context.ReportIfFailed(UnprotectAndInspect(at, known, &facts)));
  if (facts.is_link) {
    context.overwritten = false;
    context.current_path = path;
    return context.ReportIfFailed(RemoveLink(context, at, path, facts));
  }
  // One handle serves the passes and the delete, so that nothing put at the name meanwhile is hit.
  base::UniqueHandle file;
  const NTSTATUS opened = ReopenInspected(&file, at, AccessForWiping(context), facts);
  if (!NT_SUCCESS(opened)) {
    context.overwritten = false;
    return context.ReportIfFailed(opened);
  }
  uint64_t covered = 0;
  RETURN_UNLESS_SUCCESS(WipeAllStreams(context, file.get(), path, facts, &covered));
  context.overwritten = true;
  context.current_path = path;
  return context.ReportIfFailed(RemoveFile(context, at, file.get(), path, facts, covered));
}

}  // namespace

NTSTATUS WipeFile(CEraseContext& context, const std::wstring& path, std::wstring_view /*parent*/,
                  std::wstring_view /*user_text*/) {
  return WipeFileAt(context, path, {});
}

NTSTATUS WipeKnownFile(CEraseContext& context, const std::wstring& path, HANDLE looked_at,
                       ULONG names) {
  return WipeFileAt(context, path, {looked_at, names});
}

NTSTATUS WipeDirectory(CEraseContext& context, const std::wstring& path,
                       std::wstring_view /*parent*/, std::wstring_view /*user_text*/) {
  context.BeginObject(Operation::kWipeFile, path, context.pass_count);
  // What the walk has emptied goes, not whatever has been put at its name since.
  const Location at = LocateLeftFolder(context, path);
  base::UniqueHandle folder;
  bool is_root = false;
  NTSTATUS status = UnprotectFolder(&folder, at, &is_root);
  // The root stays, but what its streams hold goes as a folder's would.
  if (NT_SUCCESS(status) && is_root) status = WipeFolderStreams(context, folder.get(), path);
  if (NT_SUCCESS(status) && !is_root) status = RemoveFolder(context, at, std::move(folder), path);
  if (status == kStatusStopped) return status;
  return is_root ? context.ReportIfFailed(status) : context.ReportStatus(status);
}

}  // namespace engine
