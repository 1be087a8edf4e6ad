#include "engine/context.h"

#include <algorithm>

#include "engine/io/volume.h"

namespace engine {
namespace {

constexpr wchar_t kNoPath[] = L"\\??\\ ";

NTSTATUS EnablePrivilege(ULONG privilege) {
  BOOLEAN was_enabled = FALSE;
  return RtlAdjustPrivilege(privilege, TRUE, FALSE, &was_enabled);
}

bool Commit(base::Pages& buffer, uint32_t size) {
  if (!buffer) buffer = base::Pages(size);
  return static_cast<bool>(buffer);
}

bool Send(const CEraseContext& context, const ProgressReport& report) {
  return !context.progress_callback || context.progress_callback(context.user_data, report);
}

}  // namespace

CEraseContext::CEraseContext() {
  EnablePrivilege(SE_BACKUP_PRIVILEGE);
  last_status = EnablePrivilege(SE_RESTORE_PRIVILEGE);
}

uint32_t CEraseContext::GetLastWin32Error() const { return RtlNtStatusToDosError(last_status); }

CEraseContext& CEraseContext::SetRetryCallback(EraseRetryCallback callback) {
  retry_callback = callback;
  return *this;
}

bool CEraseContext::AllocWorkBuffers(WorkBuffers wanted) {
  if (wanted == WorkBuffers::kNone) return true;
  return Commit(small_buffer, kSmallBufferSize) &&
         (wanted != WorkBuffers::kSmallAndLarge || Commit(large_buffer, kLargeBufferSize)) &&
         (wanted != WorkBuffers::kSmallAndCopy || Commit(copy_buffer, kCopyBufferSize));
}

bool CEraseContext::ReportProgress(NTSTATUS status, bool item_finished) const {
  return Send(*this, {.path = current_path.empty() ? kNoPath : current_path.c_str(),
                      .bytes_done = bytes_done,
                      .bytes_total = bytes_total,
                      .items_done = items_done,
                      .items_total = std::max<uint64_t>(items_total, 1),
                      .pass_index = pass_index,
                      .pass_count = pass_count,
                      .status = status,
                      .operation = operation,
                      .item_finished = item_finished});
}

bool CEraseContext::ReportPassEnd(NTSTATUS status) const {
  return Send(*this, {.status = status, .operation = Operation::kPassEnd});
}

bool CEraseContext::ReportItemEnd(Operation finished) const {
  return Send(*this, {.status = static_cast<NTSTATUS>(finished),
                      .operation = Operation::kItemEnd,
                      .item_finished = true});
}

NTSTATUS CEraseContext::ReportStatus(NTSTATUS status) const {
  return ReportProgress(status) ? status : kStatusStopped;
}

NTSTATUS CEraseContext::ReportIfFailed(NTSTATUS status) const {
  return status == STATUS_SUCCESS || status == kStatusStopped ? status : ReportStatus(status);
}

NTSTATUS CEraseContext::LockVolumeWithRetry(HANDLE volume, bool* held) const {
  for (;;) {
    const NTSTATUS status = LockVolume(volume);
    if (held) *held = NT_SUCCESS(status);
    if (NT_SUCCESS(status)) return STATUS_SUCCESS;
    if (!retry_callback) return status;

    const uint32_t answer = retry_callback(0);
    if (answer == kGoOnWithoutLock) return STATUS_SUCCESS;
    if (answer != kTryLockAgain) return DismountVolume(volume);
  }
}

void CEraseContext::BeginObject(Operation new_operation, std::wstring_view path,
                                uint32_t first_pass_index) {
  operation = new_operation;
  current_path = path;
  pass_index = first_pass_index;
  bytes_done = 0;
  bytes_total = 0;
}

Result CEraseContext::Finish(Result result, NTSTATUS status) {
  last_status = status;
  return result;
}

Result CEraseContext::Finish(NTSTATUS status) {
  return Finish(status == STATUS_SUCCESS ? kOk : kFailed, status);
}

}  // namespace engine
