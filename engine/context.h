#pragma once

#include <array>
#include <string>

#include "base/arithmetic.h"
#include "base/pages.h"
#include "engine/callbacks.h"
#include "engine/passes/pass.h"
#include "engine/result.h"

namespace engine {

inline constexpr uint32_t kSmallBufferSize = 64 * base::kKiB;
inline constexpr uint32_t kLargeBufferSize = 16 * base::kMiB;
inline constexpr uint32_t kCopyBufferSize = 64 * base::kKiB;

// Goes with the engine's byte-range locks and with the writes that must pass them.
inline constexpr ULONG kWriteKey = 0x4B565158;

// A job makes a context for every file, so each operation commits only what it writes through.
enum class WorkBuffers {
  kNone,
  kSmall,
  kSmallAndCopy,
  kSmallAndLarge,
};

struct MoveAnswer {
  bool proceed = false;
  bool for_all = false;
};

// The state of the operations that one thread runs, one after the other. Prepare it with
// InitQuorvidex.
class CEraseContext {
 public:
  // Enables the backup and restore privileges for the process.
  CEraseContext();
  CEraseContext(const CEraseContext&) = delete;
  CEraseContext& operator=(const CEraseContext&) = delete;
  virtual ~CEraseContext() = default;

  // Why the last operation ended as it did.
  uint32_t GetLastWin32Error() const;
  uint32_t GetPassCount() const { return static_cast<uint32_t>(passes.size()); }
  CEraseContext& SetRetryCallback(EraseRetryCallback callback);

  // Buffers that are there already stay. False when memory is short.
  [[nodiscard]] bool AllocWorkBuffers(WorkBuffers wanted);

  // The three kinds of report. False when the caller wants to stop.
  bool ReportProgress(NTSTATUS status = STATUS_SUCCESS, bool item_finished = false) const;
  bool ReportPassEnd(NTSTATUS status = STATUS_SUCCESS) const;
  bool ReportItemEnd(Operation finished) const;

  // Reports progress and hands the status back, or kStatusStopped when the caller wants to stop.
  [[nodiscard]] NTSTATUS ReportStatus(NTSTATUS status) const;
  // The same for a failure; a success and a stop pass without a report.
  [[nodiscard]] NTSTATUS ReportIfFailed(NTSTATUS status) const;

  // Succeeds too when the retry callback chose to go on without the lock, or to dismount. `held`,
  // if given, tells whether the volume is locked now.
  NTSTATUS LockVolumeWithRetry(HANDLE volume, bool* held = nullptr) const;

  // Turns to another object, with the byte counters at 0.
  void BeginObject(Operation new_operation, std::wstring_view path, uint32_t first_pass_index);

  // For `return context.Finish(kOpenFailed, status);`
  Result Finish(Result result, NTSTATUS status);
  // kOk for a success, else kFailed.
  Result Finish(NTSTATUS status);

  PassList passes;
  EraseRetryCallback retry_callback = nullptr;
  EraseProgressCallback progress_callback = nullptr;
  void* user_data = nullptr;

  std::wstring current_path;  // Empty when there is none.
  uint64_t items_done = 0;
  uint64_t items_total = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  uint32_t pass_index = 0;
  uint32_t pass_count = 0;
  uint32_t pass_index_base = 0;  // Where each stream's wipe starts: 1 in a move, after the copy.
  Operation operation = Operation::kNone;

  MoveNotificationCallback move_callback = nullptr;
  std::array<MoveAnswer, 3> move_answers;  // By MoveQuestion.

  bool shared_object = false;  // Others may keep the file open while it is wiped.
  bool overwritten = false;    // EraseFile got through all streams, whatever became of the name.
  bool stop_deferred = false;  // The walk ends behind the object in hand.
  // While a walk calls back for an entry of a folder: that folder, open, and its path.
  HANDLE walk_folder = nullptr;
  std::wstring_view walk_folder_path;
  // While a walk calls back for a folder that it has been through: that folder, still open, which
  // its name need no longer lead to.
  HANDLE walk_left_folder = nullptr;

  base::Pages small_buffer;
  base::Pages large_buffer;
  base::Pages copy_buffer;

  NTSTATUS last_status = STATUS_SUCCESS;
};

}  // namespace engine
