#include "engine/free_space/fat_entries.h"

#include "engine/entry_point.h"
#include "engine/fat/wipe_entries.h"
#include "engine/free_space/step.h"
#include "engine/io/open.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"

namespace engine {
namespace {

// One wipe or count of the volume at the context's current path.
class FatEntries {
 public:
  explicit FatEntries(CEraseContext& context) : context_(context) {}

  HANDLE handle() const { return volume_.get(); }
  // Whether that was an entry's status, rather than the walk's.
  bool CameFromEntry(NTSTATUS status) const { return entry_failure_.status() == status; }

  NTSTATUS Open() {
    RETURN_UNLESS_SUCCESS(OpenVolume(&volume_, context_.current_path));
    context_.bytes_total = CFatVolume::GetEntrySize();
    const NTSTATUS status = GetSectorGeometry(handle(), &sectors_per_cluster_, &sector_size_);
    if (status != STATUS_SUCCESS) context_.ReportProgress(status);
    return status;
  }

  // The folders are read from the volume, so what the file system still holds back must be there
  // first, or an entry that was just made would look deleted.
  NTSTATUS Walk(bool count_only) {
    RETURN_UNLESS_SUCCESS(FlushVolume(handle()));
    CFatVolume volume{handle(), sector_size_, sectors_per_cluster_};
    return WipeFatEntries(volume, ReportFatProgress, this,
                          count_only ? ReportFatProgress : nullptr);
  }

 private:
  static bool ReportFatProgress(void* user_data, NTSTATUS status, uint32_t handled, uint32_t seen) {
    FatEntries& self = *static_cast<FatEntries*>(user_data);
    CEraseContext& context = self.context_;
    context.items_total = seen;
    if (handled == context.items_done) return context.ReportPassEnd(status);
    context.items_done = handled;
    if (handled != 0) self.entry_failure_.Note(status);
    return context.ReportProgress(status);
  }

  CEraseContext& context_;
  base::UniqueHandle volume_;
  uint32_t sectors_per_cluster_ = 0;
  uint32_t sector_size_ = 0;
  FirstFailure entry_failure_;
};

Result LockAndWipe(CEraseContext& context, FatEntries& entries, bool lock, bool force) {
  ScopedVolumeLock volume_lock{context, entries.handle(), lock, force};
  if (volume_lock.status() != STATUS_SUCCESS) {
    return context.Finish(kLockRefused, volume_lock.status());
  }
  // Unlocked, a write of a folder's sector could take an entry that a file got meanwhile, and the
  // file system could write back what it read of the folder before. There is no other way here.
  if (!volume_lock.held()) return context.Finish(kLockRefused, STATUS_ACCESS_DENIED);
  volume_lock.NoteRawWrites();
  const NTSTATUS status = entries.Walk(/*count_only=*/false);
  const NTSTATUS flushed = FlushVolume(entries.handle());
  const NTSTATUS released = volume_lock.Release();
  if (status == STATUS_CANCELLED) return context.Finish(kStopped, status);
  if (status == STATUS_SUCCESS)
    return context.Finish(flushed != STATUS_SUCCESS ? flushed : released);
  return context.Finish(entries.CameFromEntry(status) ? kFailed : kOpenFailed, status);
}

}  // namespace

Result WipeFreeFatEntries(CEraseContext& context, const wchar_t* path, bool lock,
                          EraseProgressCallback callback, void* user_data, bool force,
                          bool keep_counters) {
  return RunEntryPoint(context, [&] {
    if (!path) return kBadArgument;
    BeginEntryWipe(context, Operation::kWipeFatEntriesStep, path, callback, user_data,
                   keep_counters);
    FatEntries entries{context};
    if (const NTSTATUS status = entries.Open()) return context.Finish(kOpenFailed, status);
    const Result result = LockAndWipe(context, entries, lock, force);
    if (result == kStopped || !context.ReportProgress(context.last_status)) return kStopped;
    context.ReportProgress(STATUS_SUCCESS, /*item_finished=*/true);
    return result;
  });
}

Result CountFatEntries(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                       void* user_data) {
  return RunEntryPoint(context, [&] {
    if (!path) return kBadArgument;
    BeginEntryWipe(context, Operation::kNone, path, callback, user_data, false);
    context.operation = Operation::kListFreeRecords;
    FatEntries entries{context};
    if (const NTSTATUS status = entries.Open()) return context.Finish(kOpenFailed, status);
    const NTSTATUS status = entries.Walk(/*count_only=*/true);
    context.ReportProgress(status);
    return FinishStep(context, status, kOpenFailed);
  });
}

}  // namespace engine
