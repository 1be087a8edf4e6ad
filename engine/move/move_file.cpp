#include "engine/move/move_file.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "engine/files/wipe_object.h"
#include "engine/io/file_info.h"
#include "engine/io/links.h"
#include "engine/io/open.h"
#include "engine/move/copy.h"
#include "engine/move/identity.h"
#include "engine/paths.h"
#include "engine/walk.h"

namespace engine {
namespace {

constexpr ULONG kFileItself = kFileOptions | FILE_OPEN_REPARSE_POINT;

bool IsNotFound(NTSTATUS status) {
  return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND ||
         status == STATUS_NO_SUCH_FILE;
}

// Leaves the path empty where it cannot be told.
NTSTATUS FindVolume(HANDLE object, std::wstring* device_path) {
  const NTSTATUS status = GetVolumeDevicePath(object, device_path);
  return status == STATUS_UNSUCCESSFUL ? STATUS_SUCCESS : status;
}

// The folder that an object goes into: the destination folder that the caller named, by its path,
// and each folder below it within the one above, never through a link that has taken its name
// since the walk made it.
NTSTATUS OpenDestinationFolder(base::UniqueHandle* folder, std::wstring_view named,
                               std::wstring_view below) {
  RETURN_IF_FAILED(OpenDirectory(folder, named));
  for (size_t begin = 0; begin < below.size();) {
    const size_t end = std::min(below.find(L'\\', begin), below.size());
    base::UniqueHandle next;
    RETURN_IF_FAILED(OpenDirectory(&next, {folder->get(), below.substr(begin, end - begin)},
                                   FolderAccess::kRead, FILE_OPEN_REPARSE_POINT));
    if (IsLink(next.get())) return STATUS_REPARSE_POINT_NOT_RESOLVED;
    *folder = std::move(next);
    begin = end + 1;
  }
  return STATUS_SUCCESS;
}

// Takes one file to its destination. Nothing is changed until every question has been answered.
class FileMover {
 public:
  // `destination` lies within the destination folder that the caller named.
  FileMover(CEraseContext& context, const std::wstring& source, std::wstring_view named_folder,
            std::wstring_view destination)
      : context_(context),
        source_path_(source),
        source_at_(LocateEntry(context, source)),
        named_folder_(named_folder),
        destination_path_(destination) {}

  // Whether Move has made a whole copy, so that the source is still to be wiped.
  bool copied() const { return copied_; }
  // The file that was copied, open, to be told from whatever has taken its name since.
  base::UniqueHandle TakeCopiedFile() { return std::move(copied_file_); }

  // Succeeds too when there was nothing to do, or the answer was no.
  NTSTATUS Move() {
    if (base::EqualsIgnoreCase(WithoutTrailingBackslash(source_path_), destination_path_)) {
      return STATUS_SUCCESS;
    }
    RETURN_IF_FAILED(OpenSource());
    RETURN_IF_FAILED(
        OpenDestinationFolder(&destination_folder_, named_folder_, ParentOf(destination_below())));
    RETURN_IF_FAILED(OpenOldDestination());
    if (old_destination_ && IsSameObject(source_.get(), old_destination_.get())) {
      return STATUS_SUCCESS;
    }
    RETURN_IF_FAILED(CompareVolumes());
    if (!same_volume_ && IsLink(source_.get(), attributes_)) return STATUS_NOT_SAME_DEVICE;

    RETURN_UNLESS_SUCCESS(AskAllQuestions());
    if (!approved_) return STATUS_SUCCESS;
    return same_volume_ ? Rename() : Copy();
  }

 private:
  NTSTATUS OpenSource() {
    const ULONG kind = IsFolderPath(source_path_) ? kFolderOptions : kFileOptions;
    RETURN_IF_FAILED(SyncCreateFile(
        &source_, source_at_,
        {GENERIC_READ | DELETE | SYNCHRONIZE, kShareAll, kind | FILE_OPEN_REPARSE_POINT}));
    FILE_BASIC_INFORMATION info{};
    RETURN_IF_FAILED(GetBasicInformation(source_.get(), &info));
    attributes_ = info.FileAttributes;
    return STATUS_SUCCESS;
  }

  // The destination's path below the named folder.
  std::wstring_view destination_below() const {
    return std::wstring_view{destination_path_}.substr(
        std::min(named_folder_.size(), destination_path_.size()));
  }
  // Where the destination is opened, created or renamed to: within its folder.
  Location destination_at() const { return {destination_folder_.get(), NameOf(destination_path_)}; }

  NTSTATUS OpenOldDestination() {
    const NTSTATUS status =
        SyncCreateFile(&old_destination_, destination_at(),
                       {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                        kShareAll, kFileItself});
    return IsNotFound(status) ? STATUS_SUCCESS : status;
  }

  NTSTATUS CompareVolumes() {
    std::wstring source_volume;
    RETURN_IF_FAILED(FindVolume(source_.get(), &source_volume));
    RETURN_IF_FAILED(FindVolume(destination_folder_.get(), &destination_volume_));
    same_volume_ = !source_volume.empty() && source_volume == destination_volume_ &&
                   !IsNetworkDevice(source_volume);
    return STATUS_SUCCESS;
  }

  NTSTATUS AskAllQuestions() {
    const std::pair<MoveQuestion, bool> questions[] = {
        {MoveQuestion::kDestinationExists, static_cast<bool>(old_destination_)},
        {MoveQuestion::kSourceIsSystemFile, attributes_ & FILE_ATTRIBUTE_SYSTEM},
        {MoveQuestion::kSourceIsReadOnly, attributes_ & FILE_ATTRIBUTE_READONLY}};
    for (const auto& [question, applies] : questions) {
      if (applies && approved_) RETURN_UNLESS_SUCCESS(Ask(question));
    }
    return STATUS_SUCCESS;
  }

  NTSTATUS Ask(MoveQuestion question) {
    MoveAnswer& answer = context_.move_answers[static_cast<size_t>(question)];
    if (!answer.for_all && context_.move_callback) {
      if (!context_.move_callback(context_.user_data, destination_path_.c_str(), question,
                                  &answer.proceed, &answer.for_all)) {
        return kStatusStopped;
      }
      if (question == MoveQuestion::kDestinationExists && !context_.ReportProgress()) {
        return kStatusStopped;
      }
    }
    approved_ = answer.proceed;
    return STATUS_SUCCESS;
  }

  // Says whether there was an old destination.
  bool ReleaseOldDestination() {
    const base::UniqueHandle old = std::move(old_destination_);
    if (old) ClearProtectionAttributes(old.get());
    return static_cast<bool>(old);
  }

  // The rename itself replaces the old destination, which therefore survives a failure.
  NTSTATUS Rename() {
    uint64_t size = 0;
    GetAllocationSize(source_.get(), &size);
    const bool replace = ReleaseOldDestination();
    const Location at = destination_at();
    RETURN_IF_FAILED(RenameEntry(source_.get(), at.name, at.root, replace));
    // Nothing is written, and yet the file is as far as its copy and all passes would have got it.
    context_.pass_index = context_.pass_count;
    context_.bytes_total = context_.bytes_done = size;
    return STATUS_SUCCESS;
  }

  // What is copied is the file that the questions were about: it is opened again through its
  // handle, not by its name. The handle that stays has no right to delete, which would keep the
  // guard out.
  NTSTATUS Copy() {
    RETURN_IF_FAILED(SyncCreateFile(&copied_file_, {source_.get(), L""},
                                    {FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, kFileItself}));
    source_.reset();
    if (old_destination_) RETURN_IF_FAILED(DeleteOldDestination());
    RETURN_UNLESS_SUCCESS(CopyFileWithStreams(
        context_, destination_volume_, {copied_file_.get(), L""}, source_path_, destination_at()));
    copied_ = true;
    return STATUS_SUCCESS;
  }

  // The file that the question was about goes, through its handle: whatever has taken its name
  // since stays, and the copy then fails at it. The source is held against deletion meanwhile: on
  // a share that cannot tell whether the two are one file, the move then fails and the file lives.
  NTSTATUS DeleteOldDestination() {
    base::UniqueHandle guard;
    RETURN_IF_FAILED(SyncCreateFile(&guard, source_at_,
                                    {FILE_READ_DATA | SYNCHRONIZE, kShareReadWrite, kFileItself}));
    const base::UniqueHandle old = std::move(old_destination_);
    ClearProtectionAttributes(old.get());
    return SetDeleteDisposition(old.get(), true);
  }

  CEraseContext& context_;
  const std::wstring& source_path_;
  // Where the source is opened: within the folder that the walk has open.
  const Location source_at_;
  const std::wstring_view named_folder_;
  const std::wstring destination_path_;
  base::UniqueHandle destination_folder_;
  base::UniqueHandle source_;
  base::UniqueHandle old_destination_;
  base::UniqueHandle copied_file_;
  ULONG attributes_ = 0;
  std::wstring destination_volume_;
  bool same_volume_ = false;
  bool approved_ = true;
  bool copied_ = false;
};

NTSTATUS CountNames(HANDLE file, ULONG* names) {
  FILE_STANDARD_INFORMATION standard{};
  RETURN_IF_FAILED(
      SyncQueryInformation(file, nullptr, &standard, sizeof standard, FileStandardInformation));
  *names = standard.NumberOfLinks;
  return STATUS_SUCCESS;
}

NTSTATUS OpenSourceName(base::UniqueHandle* source, const Location& path,
                        FILE_BASIC_INFORMATION* info, ULONG* names) {
  RETURN_IF_FAILED(
      SyncCreateFile(source, path,
                     {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                      kShareAll, kFileItself}));
  RETURN_IF_FAILED(GetBasicInformation(source->get(), info));
  return CountNames(source->get(), names);
}

// The protection that a delete needs out of the way belongs to the file, which keeps it under its
// other names.
NTSTATUS DeleteOneName(HANDLE file, const FILE_BASIC_INFORMATION& info) {
  RETURN_IF_FAILED(ClearProtectionAttributes(file, info));
  const NTSTATUS deleted = SetDeleteDisposition(file, true);
  FILE_BASIC_INFORMATION attributes_only{};  // Times of 0 stay as they are.
  attributes_only.FileAttributes = info.FileAttributes;
  SetBasicInformation(file, attributes_only);
  return deleted;
}

// A file with other names keeps its content under those, so only the moved name goes; without
// them the source is wiped. A failure is reported.
NTSTATUS RemoveSource(CEraseContext& context, const std::wstring& path,
                      std::wstring_view destination, base::UniqueHandle copied) {
  base::UniqueHandle source;
  FILE_BASIC_INFORMATION info{};
  ULONG names = 0;
  context.current_path = path;
  // Unless the names can be counted, the copy stays beside the source.
  RETURN_UNLESS_SUCCESS(
      context.ReportIfFailed(OpenSourceName(&source, LocateEntry(context, path), &info, &names)));
  // A name that another file has taken since the copy began keeps that file; like a source that
  // has changed, it counts as in use.
  if (AreKnownToDiffer(source.get(), copied.get())) {
    return context.ReportIfFailed(STATUS_SHARING_VIOLATION);
  }
  RETURN_UNLESS_SUCCESS(context.ReportIfFailed(CompareWithCopy({copied.get(), L""}, destination)));
  if (names > 1) return context.ReportIfFailed(DeleteOneName(source.get(), info));
  // The handle that may delete would keep the erase out; the one that was copied stays, so that
  // the erase wipes that file only, whatever has taken its name since.
  source.reset();
  return WipeKnownFile(context, path, copied.get(), names);
}

}  // namespace

std::wstring DestinationOf(std::wstring_view path, std::wstring_view parent,
                           std::wstring_view destination_folder) {
  if (parent.empty()) parent = ParentOf(path);
  return std::wstring{destination_folder}.append(path.substr(std::min(parent.size(), path.size())));
}

NTSTATUS MoveFile(CEraseContext& context, const std::wstring& path, std::wstring_view parent,
                  std::wstring_view destination_folder) {
  context.BeginObject(Operation::kMove, path, kCopyPass);
  const std::wstring destination = DestinationOf(path, parent, destination_folder);
  FileMover mover{context, path, destination_folder, WithoutTrailingBackslash(destination)};
  const NTSTATUS status = mover.Move();
  if (status == kStatusStopped) return status;
  if (mover.copied())
    RETURN_UNLESS_SUCCESS(RemoveSource(context, path, destination, mover.TakeCopiedFile()));
  context.current_path = path;
  return context.ReportStatus(status);
}

}  // namespace engine
