#include "engine/free_space/step.h"

#include "engine/entry_point.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"
#include "engine/paths.h"

namespace engine {

Result FinishStep(CEraseContext& context, NTSTATUS status, Result failure) {
  if (status == kStatusStopped) return context.Finish(kStopped, STATUS_SUCCESS);
  return context.Finish(status == STATUS_SUCCESS ? kOk : failure, status);
}

void BeginEntryWipe(CEraseContext& context, Operation step_operation, std::wstring_view path,
                    EraseProgressCallback callback, void* user_data, bool keep_counters) {
  const Operation operation = keep_counters ? step_operation : Operation::kWipeEntries;
  BeginCall(context, {operation, callback, user_data}, WithoutTrailingBackslash(path));
  context.pass_count = 1;
  context.pass_index = 1;
  if (keep_counters) return;
  context.items_done = 0;
  context.items_total = 1;
}

ScopedVolumeLock::ScopedVolumeLock(const CEraseContext& context, HANDLE volume, bool wanted,
                                   bool force)
    : volume_(volume),
      locked_at_once_(wanted && NT_SUCCESS(LockVolume(volume))),
      held_(locked_at_once_) {
  if (wanted && !locked_at_once_ && !force) status_ = context.LockVolumeWithRetry(volume, &held_);
}

NTSTATUS ScopedVolumeLock::Release() {
  const NTSTATUS status = held_ && written_ ? DismountVolume(volume_) : STATUS_SUCCESS;
  if (locked_at_once_) UnlockVolume(volume_);
  held_ = false;
  locked_at_once_ = false;
  written_ = false;
  return status;
}

}  // namespace engine
