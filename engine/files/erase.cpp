#include "engine/files/erase.h"

#include "engine/entry_point.h"
#include "engine/files/wipe_object.h"
#include "engine/files/wipe_stream.h"
#include "engine/io/file_info.h"
#include "engine/io/links.h"
#include "engine/io/open.h"
#include "engine/io/streams.h"
#include "engine/paths.h"

namespace engine {
namespace {

// The named streams that WipeFile and WipeDirectory overwrite.
NTSTATUS MeasureNamedStreams(CEraseContext& context, HANDLE object, uint64_t* size,
                             ULONG more_options = 0) {
  StreamNames names;
  RETURN_IF_FAILED(ListNamedStreams(object, &names));
  for (const std::wstring& name : names) {
    base::UniqueHandle stream;
    RETURN_IF_FAILED(OpenFile(&stream, {object, name}, FileAccess::kRead, more_options));
    uint64_t bytes = 0;
    RETURN_IF_FAILED(MeasureStream(context, stream.get(), &bytes));
    *size += bytes;
  }
  return STATUS_SUCCESS;
}

NTSTATUS Measure(CEraseContext& context, std::wstring_view path, uint64_t* size) {
  base::UniqueHandle object;
  RETURN_IF_FAILED(OpenFileOrDirectory(&object, path, FILE_OPEN_REPARSE_POINT));
  if (!IsFolderPath(path)) {
    // A link is removed, not overwritten; only its own streams are.
    if (IsLink(object.get())) {
      return MeasureNamedStreams(context, object.get(), size, FILE_OPEN_REPARSE_POINT);
    }
    RETURN_IF_FAILED(MeasureStream(context, object.get(), size));
    return MeasureNamedStreams(context, object.get(), size);
  }
  *size = kNominalFolderSize;
  return MeasureNamedStreams(context, object.get(), size);
}

Result EraseOne(CEraseContext& context, const Call& call, const wchar_t* path, bool shared,
                WalkCallback wipe) {
  return RunEntryPoint(context, [&] {
    BeginCall(context, call, path);
    context.items_done = 0;
    context.items_total = 0;
    context.shared_object = shared;
    context.overwritten = false;
    return context.Finish(wipe(context, path, {}, {}));
  });
}

NTSTATUS WipeLink(CEraseContext& context, const std::wstring& path, std::wstring_view /*parent*/,
                  std::wstring_view /*user_text*/) {
  return IsFolderPath(path) ? WipeDirectory(context, path) : WipeFile(context, path);
}

}  // namespace

Result AnalyzeFile(CEraseContext& context, const wchar_t* path, uint64_t* size) {
  if (!path || !size) return kBadArgument;
  *size = 0;
  const NTSTATUS status = Measure(context, path, size);
  return context.Finish(NT_SUCCESS(status) ? kOk : kOpenFailed, status);
}

Result EraseFile(CEraseContext& context, const wchar_t* path, bool shared,
                 EraseProgressCallback callback, void* user_data) {
  if (!path) return kBadArgument;
  RETURN_UNLESS_OK(PrepareToWrite(context, WorkBuffers::kSmall));
  return EraseOne(context, {Operation::kWipeFile, callback, user_data}, path, shared, WipeFile);
}

Result EraseDirectory(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                      void* user_data) {
  if (!path) return context.Finish(STATUS_INVALID_PARAMETER_2);
  return EraseOne(context, {Operation::kWipeFile, callback, user_data}, path, /*shared=*/false,
                  WipeDirectory);
}

Result EraseList(CEraseContext& context, const kvsdk::array* targets,
                 EraseProgressCallback callback, void* user_data) {
  if (!targets) return kBadArgument;
  if (context.passes.empty()) return kNoPasses;
  if (targets->count() == 0) return kOk;
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(PrepareToWrite(context, WorkBuffers::kSmall));
    BeginCall(context, {Operation::kCountObjects, callback, user_data});
    return CountAndWalk(
        context, *targets, Operation::kWipeFile,
        {.leave = WipeDirectory, .file = WipeFile, .link = WipeLink, .report_open_failure = true});
  });
}

NTSTATUS TestOpenFile(CEraseContext& context, const wchar_t* path) {
  context.operation = Operation::kTestOpen;
  if (!path) return STATUS_INVALID_PARAMETER_2;
  base::UniqueHandle file;
  return OpenFile(&file, path, FileAccess::kDelete, FILE_OPEN_REPARSE_POINT);
}

}  // namespace engine
