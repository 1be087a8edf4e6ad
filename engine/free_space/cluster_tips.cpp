#include "engine/free_space/cluster_tips.h"

#include "engine/entry_point.h"
#include "engine/free_space/fat_listing.h"
#include "engine/free_space/step.h"
#include "engine/free_space/stream_tip.h"
#include "engine/io/extents.h"
#include "engine/io/file_info.h"
#include "engine/io/links.h"
#include "engine/io/open.h"
#include "engine/io/streams.h"
#include "engine/io/version.h"
#include "engine/paths.h"
#include "engine/text_list.h"
#include "engine/walk.h"

namespace engine {
namespace {

// The named streams follow only when the unnamed one went well, and then all of them.
template <typename Visit>
NTSTATUS ForEachStream(HANDLE file, Visit visit) {
  FirstFailure failure;
  StreamNames names;
  failure.Note(ListNamedStreams(file, &names));
  RETURN_UNLESS_SUCCESS(visit(L""));
  for (const std::wstring& name : names) {
    if (failure.Note(visit(name)) == kStatusStopped) return kStatusStopped;
  }
  return failure.status();
}

bool CanWipeTipsRaw(HANDLE file) {
  base::UniqueHandle volume;
  return !IsVistaOrLater() && NT_SUCCESS(OpenVolumeOf(&volume, file)) &&
         CanWipeRaw(file, volume.get());
}

// Within the folder that a walk has open, and never through a link, so that a folder on the way
// that is swapped meanwhile leads to no other file. A link has no tip of its own.
NTSTATUS OpenForTips(CEraseContext& context, const std::wstring& path, base::UniqueHandle* file,
                     bool* is_link) {
  RETURN_UNLESS_SUCCESS(
      OpenFile(file, LocateEntry(context, path), FileAccess::kRead, FILE_OPEN_REPARSE_POINT));
  // A query that fails is the file's failure: the file must not pass for a link and stay unwiped.
  FILE_BASIC_INFORMATION info{};
  RETURN_UNLESS_SUCCESS(GetBasicInformation(file->get(), &info));
  *is_link = false;
  if (!(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return STATUS_SUCCESS;
  FILE_ATTRIBUTE_TAG_INFORMATION tag{};
  RETURN_UNLESS_SUCCESS(
      SyncQueryInformation(file->get(), nullptr, &tag, sizeof tag, FileAttributeTagInformation));
  *is_link = tag.ReparseTag == 0 || IsReparseTagNameSurrogate(tag.ReparseTag);
  return STATUS_SUCCESS;
}

NTSTATUS WipeStreamTips(CEraseContext& context, const std::wstring& path) {
  base::UniqueHandle file;
  bool is_link = false;
  RETURN_UNLESS_SUCCESS(OpenForTips(context, path, &file, &is_link));
  if (is_link) return STATUS_SUCCESS;
  FILE_BASIC_INFORMATION info{};
  RETURN_UNLESS_SUCCESS(GetBasicInformation(file.get(), &info));
  if (!MayHaveTips(info.FileAttributes)) return STATUS_SUCCESS;

  const bool raw = CanWipeTipsRaw(file.get());
  const auto wipe = [&] {
    return ForEachStream(file.get(), [&](std::wstring_view stream) {
      return WipeStreamTip(context, file.get(), raw, stream);
    });
  };
  return raw ? wipe() : WhileUnprotected(file.get(), wipe);
}

// Here the items are volumes, so each object takes back the one that the walker adds for it.
void HoldItemCount(CEraseContext& context) {
  if (context.items_done != 0) --context.items_done;
}

NTSTATUS PassFolder(CEraseContext& context) {
  HoldItemCount(context);
  const NTSTATUS status = context.ReportStatus(STATUS_SUCCESS);
  ++context.bytes_done;
  return status;
}

NTSTATUS CountObject(CEraseContext& context, const std::wstring& path, std::wstring_view parent,
                     std::wstring_view /*user_text*/) {
  HoldItemCount(context);
  const bool is_root = path == parent;
  if (!is_root) ++context.bytes_total;
  return context.ReportStatus(STATUS_SUCCESS);
}

NTSTATUS LeaveFolder(CEraseContext& context, const std::wstring& /*path*/,
                     std::wstring_view /*parent*/, std::wstring_view /*user_text*/) {
  return PassFolder(context);
}

NTSTATUS WipeWalkedFile(CEraseContext& context, const std::wstring& path,
                        std::wstring_view /*parent*/, std::wstring_view /*user_text*/) {
  const uint64_t objects = context.bytes_total;
  context.pass_count = context.GetPassCount();
  const NTSTATUS status = WipeFileTips(context, path);
  context.bytes_total = objects;
  context.pass_index = context.pass_count = 1;
  return status;
}

}  // namespace

NTSTATUS AnalyzeFileTips(CEraseContext& context, const std::wstring& path) {
  base::UniqueHandle file;
  bool is_link = false;
  NTSTATUS status = OpenForTips(context, path, &file, &is_link);
  if (status == STATUS_SUCCESS && !is_link) {
    status = ForEachStream(file.get(), [&](std::wstring_view stream) {
      return AnalyzeStreamTip(context, file.get(), stream);
    });
  }
  file.reset();
  context.current_path = path;
  context.ReportProgress();
  return status;
}

NTSTATUS WipeFileTips(CEraseContext& context, const std::wstring& path) {
  HoldItemCount(context);
  const NTSTATUS status = WipeStreamTips(context, path);
  ++context.bytes_done;
  return status;
}

Result AnalyzeClusterTips(CEraseContext& context, const wchar_t* path,
                          EraseProgressCallback callback, void* user_data) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(PrepareToWrite(context, WorkBuffers::kNone));
    if (!path) return kBadArgument;
    BeginCall(context, {Operation::kAnalyzeTips, callback, user_data}, path);
    if (!IsFolderPath(path)) return context.Finish(AnalyzeFileTips(context, path));
    context.ReportProgress();
    return kOk;
  });
}

Result WipeClusterTips(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                       void* user_data) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(PrepareToWrite(context, WorkBuffers::kNone));
    if (!path) return kBadArgument;
    const uint64_t objects_done = context.bytes_done;
    BeginCall(context, {Operation::kWipeTips, callback, user_data}, path);
    context.bytes_done = objects_done;
    return context.Finish(IsFolderPath(path) ? PassFolder(context) : WipeFileTips(context, path));
  });
}

Result WipeVolumeClusterTips(CEraseContext& context, const wchar_t* root,
                             EraseProgressCallback callback, void* user_data, bool keep_counters) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(BeginWipe(context, {Operation::kCountObjects, callback, user_data}, root,
                               keep_counters, WorkBuffers::kNone));
    // Before anything is written by what the system lists.
    const NTSTATUS listing =
        CheckListing(context.current_path, [&] { return context.ReportProgress(); });
    if (listing == STATUS_CANCELLED) return FinishStep(context, kStatusStopped);
    if (listing != STATUS_SUCCESS) return FinishStep(context, context.ReportStatus(listing));
    const std::wstring folder = context.current_path + L'\\';
    TextList targets;
    targets.AppendCopy(folder);
    context.current_path = root;
    context.pass_index = context.pass_count = 1;

    ++context.items_done;
    FirstFailure failure;
    Result result = WalkTargetList(context, targets, {.leave = CountObject, .file = CountObject});
    if (result == kOk) {
      context.operation = Operation::kWipeTips;
      result = WalkTargetList(context, targets,
                              {.leave = LeaveFolder, .file = WipeWalkedFile, .failure = &failure});
    }
    HoldItemCount(context);
    if (result == kOutOfMemory) return result;
    return FinishStep(context, result == kStopped ? kStatusStopped : failure.status());
  });
}

}  // namespace engine
