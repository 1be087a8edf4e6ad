#include "engine/files/wipe_object.h"

#include "engine/files/scramble_name.h"
#include "engine/files/wipe_stream.h"
#include "engine/io/file_info.h"
#include "engine/io/links.h"
#include "engine/io/streams.h"
#include "engine/paths.h"

namespace engine {
namespace {

struct FileFacts {
  bool is_link = false;
  // Keeps a link that is put in the file's place meanwhile from being followed.
  ULONG open_options = FILE_OPEN_REPARSE_POINT;
  StreamNames named_streams;
};

NTSTATUS UnprotectAndInspect(const Location& at, FileFacts* facts) {
  base::UniqueHandle file;
  RETURN_IF_FAILED(OpenFile(&file, at, FileAccess::kRead, FILE_OPEN_REPARSE_POINT));
  FILE_BASIC_INFORMATION info{};
  RETURN_IF_FAILED(GetBasicInformation(file.get(), &info));
  ClearProtectionAttributes(file.get(), info);

  facts->is_link = IsLink(file.get(), info.FileAttributes);
  if (facts->is_link) return STATUS_SUCCESS;
  // The data behind any other reparse point is reached only through the driver that owns it.
  if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) facts->open_options = 0;
  return ListNamedStreams(file.get(), &facts->named_streams);
}

// Succeeds when every stream has had at least one whole pass and no write has failed.
// `covered` receives the end of what the unnamed stream's passes covered.
NTSTATUS WipeAllStreams(CEraseContext& context, const Location& at, const std::wstring& path,
                        const FileFacts& facts, uint64_t* covered) {
  FirstFailure failure;
  for (size_t named = 0; named <= facts.named_streams.size(); ++named) {
    const std::wstring_view name = named == 0 ? L"" : facts.named_streams[named - 1].c_str();
    const Overwrite outcome =
        WipeStream(context, at, path, name, facts.open_options, named == 0 ? covered : nullptr);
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

// A shared file is opened without the right to delete, so the open with delete-on-close fails and
// the file is deleted by name, once it is known that nothing has been added to it meanwhile.
NTSTATUS DeleteByName(CEraseContext& context, const Location& at, const FileFacts& facts,
                      uint64_t covered) {
  base::UniqueHandle file;
  RETURN_IF_FAILED(OpenFile(&file, at, AccessForWiping(context), facts.open_options));
  RETURN_UNLESS_SUCCESS(OverwriteLateAdditions(context, file.get(), covered));
  return DeleteFileByName(at);
}

NTSTATUS RemoveFile(CEraseContext& context, const Location& at, const std::wstring& path,
                    const FileFacts& facts, uint64_t covered) {
  const FileAccess access = facts.is_link ? FileAccess::kDelete : AccessForWiping(context);
  base::UniqueHandle file;
  const NTSTATUS opened = OpenFile(&file, at, access, FILE_DELETE_ON_CLOSE | facts.open_options);
  if (!NT_SUCCESS(opened)) {
    if (facts.is_link) return opened;
    const NTSTATUS deleted = DeleteByName(context, at, facts, covered);
    return deleted == STATUS_SUCCESS ? opened : deleted;
  }
  // Before the truncation, which frees the clusters.
  if (!facts.is_link) {
    RETURN_UNLESS_SUCCESS(OverwriteLateAdditions(context, file.get(), covered));
    SetEndOfFile(file.get(), 0);
  }
  FirstFailure failure;
  failure.Note(ScrambleName(context, file.get(), path));
  failure.Note(SetDeleteDisposition(file.get(), true));
  return failure.status();
}

NTSTATUS UnprotectFolder(const Location& at, bool* is_root) {
  base::UniqueHandle folder;
  RETURN_IF_FAILED(SyncCreateFile(&folder, at,
                                  {GENERIC_READ | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                   kFolderOptions | FILE_OPEN_REPARSE_POINT}));
  IsVolumeRoot(folder.get(), is_root);
  if (!*is_root) ClearProtectionAttributes(folder.get());
  return STATUS_SUCCESS;
}

// A folder's streams hold data as a file's do. They are opened through the folder's own handle.
NTSTATUS WipeFolderStreams(CEraseContext& context, HANDLE folder, const std::wstring& path) {
  StreamNames names;
  RETURN_IF_FAILED(ListNamedStreams(folder, &names));
  const std::wstring_view reported = WithoutTrailingBackslash(path);
  FirstFailure failure;
  for (const std::wstring& name : names) {
    const Overwrite outcome = WipeStream(context, {folder, L""}, reported, name, 0);
    if (outcome.stopped) return kStatusStopped;
    failure.Note(outcome.failure.status());
  }
  context.BeginObject(Operation::kWipeFile, path, context.pass_count);
  return failure.status();
}

NTSTATUS RemoveFolder(CEraseContext& context, const Location& at, const std::wstring& path) {
  base::UniqueHandle folder;
  RETURN_IF_FAILED(OpenDirectory(&folder, at, FolderAccess::kWrite, FILE_OPEN_REPARSE_POINT));

  // A trial first: a folder that has to stay keeps its name and its streams.
  RETURN_IF_FAILED(SetDeleteDisposition(folder.get(), true));
  RETURN_IF_FAILED(SetDeleteDisposition(folder.get(), false));
  RETURN_UNLESS_SUCCESS(WipeFolderStreams(context, folder.get(), path));
  context.bytes_total = kNominalFolderSize;
  RETURN_IF_FAILED(ScrambleName(context, folder.get(), path));
  RETURN_IF_FAILED(SetDeleteDisposition(folder.get(), true));
  return NT_SUCCESS(NtClose(folder.release())) ? STATUS_SUCCESS : DeleteFileByName(at);
}

// The root stays, but what its streams hold goes as a folder's would.
NTSTATUS WipeRootStreams(CEraseContext& context, const Location& at, const std::wstring& path) {
  base::UniqueHandle root;
  RETURN_IF_FAILED(OpenDirectory(&root, at, FolderAccess::kRead, FILE_OPEN_REPARSE_POINT));
  return WipeFolderStreams(context, root.get(), path);
}

}  // namespace

NTSTATUS WipeFile(CEraseContext& context, const std::wstring& path, std::wstring_view /*parent*/,
                  std::wstring_view /*user_text*/) {
  context.BeginObject(Operation::kWipeFile, path, context.pass_index_base);
  const Location at = LocateEntry(context, path);
  FileFacts facts;
  RETURN_UNLESS_SUCCESS(context.ReportIfFailed(UnprotectAndInspect(at, &facts)));
  uint64_t covered = 0;
  if (!facts.is_link) RETURN_UNLESS_SUCCESS(WipeAllStreams(context, at, path, facts, &covered));
  context.overwritten = !facts.is_link;
  context.current_path = path;
  return context.ReportIfFailed(RemoveFile(context, at, path, facts, covered));
}

NTSTATUS WipeDirectory(CEraseContext& context, const std::wstring& path,
                       std::wstring_view /*parent*/, std::wstring_view /*user_text*/) {
  context.BeginObject(Operation::kWipeFile, path, context.pass_count);
  const Location at = LocateEntry(context, path);
  bool is_root = false;
  NTSTATUS status = UnprotectFolder(at, &is_root);
  if (NT_SUCCESS(status)) {
    status = is_root ? WipeRootStreams(context, at, path) : RemoveFolder(context, at, path);
  }
  if (status == kStatusStopped) return status;
  return is_root ? context.ReportIfFailed(status) : context.ReportStatus(status);
}

}  // namespace engine
