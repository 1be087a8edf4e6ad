// What the steps of a free-space wipe have in common.
#pragma once

#include "engine/context.h"

namespace engine {

// Ends a step with kOk, kStopped or `failure`, as the status says. A stop leaves no last status
// behind, since Windows has no error for it.
Result FinishStep(CEraseContext& context, NTSTATUS status, Result failure = kFailed);

// Starts a wipe of MFT records or FAT entries, which is reported as one pass. `step_operation` is
// what it is called when it keeps the counters.
void BeginEntryWipe(CEraseContext& context, Operation step_operation, std::wstring_view path,
                    EraseProgressCallback callback, void* user_data, bool keep_counters);

// Locks a volume, if that is wanted, for as long as it lives. Must not outlive the handle.
//
// A file system keeps what it has read of its metadata across a lock, and writes such a page back
// when it next changes it. So a volume that was written raw under the lock is dismounted before it
// is unlocked, and read anew; the handle then serves no request to the file system any more.
class [[nodiscard]] ScopedVolumeLock {
 public:
  // Without `force` a refused lock asks the retry callback.
  ScopedVolumeLock(const CEraseContext& context, HANDLE volume, bool wanted, bool force);
  ScopedVolumeLock(const ScopedVolumeLock&) = delete;
  ScopedVolumeLock& operator=(const ScopedVolumeLock&) = delete;
  ~ScopedVolumeLock() { Release(); }

  // A failure when the work must not go on.
  NTSTATUS status() const { return status_; }
  // Whether the volume is locked, so that nothing else writes to it meanwhile. The callback may
  // have chosen to go on without that.
  bool held() const { return held_; }
  // Raw writes follow, so the volume is dismounted before the unlock.
  void NoteRawWrites() { written_ = true; }
  // The status of the dismount: if that failed, the file system may put back what was wiped.
  NTSTATUS Release();

 private:
  HANDLE volume_;
  bool locked_at_once_;  // A lock that took a retry ends when the handle is closed.
  bool held_;
  bool written_ = false;
  NTSTATUS status_ = STATUS_SUCCESS;
};

}  // namespace engine
