#include "engine/files/wipe_stream.h"

#include <algorithm>

#include "engine/files/data_ranges.h"
#include "engine/files/extent_writer.h"
#include "engine/io/file_info.h"

namespace engine {
namespace {

constexpr ULONG kMayHaveHoles = FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED;

uint64_t WholeSize(const StreamSizes& sizes) {
  return std::max(sizes.end_of_file, sizes.allocated);
}

Overwrite OverwriteSolid(CEraseContext& context, HANDLE stream, const StreamSizes& sizes) {
  const ByteRange whole{0, WholeSize(sizes)};
  // The slack behind the data is overwritten too. Should this fail, the writes extend the stream.
  if (!IsFirstExtentVirtual(stream)) context.ReportPassEnd(SetEndOfFile(stream, whole.length));
  const ScopedRangeLock lock{stream, 0, whole.length, kWriteKey};
  return WritePassesOver(context, stream, {&whole, 1});
}

Overwrite OverwriteAroundHoles(CEraseContext& context, HANDLE stream, const StreamSizes& sizes) {
  const ScopedRangeLock lock{stream, 0, WholeSize(sizes), kWriteKey};
  if (auto clusters = ExtentWriter::For(context, stream)) return clusters->WritePasses();
  return WritePassesOver(context, stream, FindDataRanges(stream, sizes.end_of_file));
}

// Gives what kept it from writing; what happened to the writes is in the outcome.
NTSTATUS OverwriteOpen(CEraseContext& context, HANDLE stream, Overwrite* outcome, uint64_t* covered) {
  if (!context.AllocWorkBuffers(WorkBuffers::kSmall)) return STATUS_INSUFFICIENT_RESOURCES;
  FILE_BASIC_INFORMATION info{};
  RETURN_IF_FAILED(GetBasicInformation(stream, &info));

  // What is still in the cache has no clusters yet, and would pass for a hole.
  const bool may_have_holes = info.FileAttributes & kMayHaveHoles;
  if (may_have_holes) RETURN_IF_FAILED(FlushIfSupported(stream));

  StreamSizes sizes;
  if (const NTSTATUS status = GetStreamSizes(stream, &sizes); !NT_SUCCESS(status)) {
    outcome->stopped = !context.ReportProgress(status);
    return status;
  }
  *outcome = may_have_holes ? OverwriteAroundHoles(context, stream, sizes)
                            : OverwriteSolid(context, stream, sizes);
  *covered = WholeSize(sizes);
  if (!outcome->failure && !outcome->stopped) *outcome = OverwriteAdditions(context, stream, covered);
  return STATUS_SUCCESS;
}

NTSTATUS OpenAndOverwrite(CEraseContext& context, const Location& at, ULONG more_options,
                          Overwrite* outcome, uint64_t* covered) {
  base::UniqueHandle stream;
  RETURN_IF_FAILED(OpenFile(&stream, at, AccessForWiping(context), more_options));
  return OverwriteOpen(context, stream.get(), outcome, covered);
}

// Notes what kept the passes from their end, and reports it.
Overwrite Finish(CEraseContext& context, Overwrite outcome, NTSTATUS status) {
  outcome.failure.Note(status);
  if (outcome.failure && !context.ReportPassEnd(outcome.failure.status())) outcome.stopped = true;
  return outcome;
}

}  // namespace

NTSTATUS MeasureStream(CEraseContext& context, HANDLE stream, uint64_t* bytes) {
  *bytes = 0;
  FILE_BASIC_INFORMATION info{};
  RETURN_IF_FAILED(GetBasicInformation(stream, &info));
  StreamSizes sizes;
  RETURN_IF_FAILED(GetStreamSizes(stream, &sizes));
  if (!(info.FileAttributes & kMayHaveHoles)) {
    *bytes = WholeSize(sizes);
    return STATUS_SUCCESS;
  }
  if (const auto clusters = ExtentWriter::For(context, stream)) {
    *bytes = clusters->bytes();
    return STATUS_SUCCESS;
  }
  for (const ByteRange& range : FindDataRanges(stream, sizes.end_of_file)) *bytes += range.length;
  return STATUS_SUCCESS;
}

Overwrite OverwriteAdditions(CEraseContext& context, HANDLE stream, uint64_t* covered) {
  Overwrite outcome;
  outcome.whole_pass = true;
  for (bool again = false;; again = true) {
    StreamSizes sizes;
    if (outcome.failure.Note(GetStreamSizes(stream, &sizes)) != STATUS_SUCCESS) return outcome;
    // Only the end tells of what was added: writing a compressed stream may change its allocation.
    const uint64_t end = sizes.end_of_file;
    if (end <= *covered) return outcome;
    if (again) {
      outcome.failure.Note(STATUS_FILE_LOCK_CONFLICT);
      return outcome;
    }
    const ByteRange added{*covered, end - *covered};
    const ScopedRangeLock lock{stream, added.offset, added.length, kWriteKey};
    context.pass_index = context.pass_index_base;
    outcome = WritePassesOver(context, stream, {&added, 1});
    if (outcome.failure || outcome.stopped) return outcome;
    *covered = end;
  }
}

FileAccess AccessForWiping(const CEraseContext& context) {
  return context.shared_object ? FileAccess::kWrite : FileAccess::kDelete;
}

Overwrite WipeStream(CEraseContext& context, const Location& object, std::wstring_view path,
                     std::wstring_view stream_name, ULONG more_options, uint64_t* covered) {
  context.BeginObject(Operation::kWipeFile, path, context.pass_index_base);
  context.current_path += stream_name;
  const std::wstring name = std::wstring{object.name} + std::wstring{stream_name};

  Overwrite outcome;
  uint64_t end = 0;
  const NTSTATUS status = OpenAndOverwrite(context, {object.root, name}, more_options, &outcome,
                                           covered ? covered : &end);
  return Finish(context, outcome, status);
}

Overwrite WipeOpenStream(CEraseContext& context, HANDLE stream, std::wstring_view path,
                         uint64_t* covered) {
  context.BeginObject(Operation::kWipeFile, path, context.pass_index_base);
  Overwrite outcome;
  const NTSTATUS status = OverwriteOpen(context, stream, &outcome, covered);
  return Finish(context, outcome, status);
}

}  // namespace engine
