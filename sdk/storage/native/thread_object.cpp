#include "sdk/storage/native/thread_object.h"

#include "sdk/foundation/communication.h"
#include "sdk/storage/native/thread_container.h"

namespace windows_system {
namespace {

NTSTATUS QueryThread(HANDLE thread, THREAD_BASIC_INFORMATION* information) {
  return NtQueryInformationThread(thread, ThreadBasicInformation, information, sizeof *information,
                                  nullptr);
}

HANDLE CallingThreadId() {
  THREAD_BASIC_INFORMATION caller{};
  const bool known = NT_SUCCESS(QueryThread(NtCurrentThread(), &caller));
  return known ? caller.ClientId.UniqueThread : NtCurrentThread();
}

}  // namespace

void CThreadObject::SetError(NTSTATUS status, uint16_t module, uint16_t file, int32_t line,
                             int32_t code) {
  error_ = {status, module, file, line, code};
  basement::CCommuncation::Instance().PublishUnindexed(
      basement::MessageCode::kError, error_.Format(), basement::TraceLevel::kError);
}

void CThreadObject::SetErrorUnsuccessful(uint16_t module, uint16_t file, int32_t line,
                                         int32_t code) {
  SetError(STATUS_UNSUCCESSFUL, module, file, line, code);
}

NTSTATUS CNativeThread::GetExitStatus() const {
  THREAD_BASIC_INFORMATION information{};
  RETURN_IF_FAILED(QueryThread(handle(), &information));
  return information.ExitStatus;
}

NTSTATUS CNativeThread::Create(HANDLE process, PSECURITY_DESCRIPTOR security, bool suspended,
                               ULONG zero_bits, SIZE_T stack_reserve, SIZE_T stack_commit,
                               LPTHREAD_START_ROUTINE routine, void* argument) {
  if (handle_ || routine == nullptr) return STATUS_INVALID_PARAMETER;
  RETURN_IF_FAILED(RtlCreateUserThread(process, security, suspended, zero_bits, stack_reserve,
                                       stack_commit, routine, argument, handle_.put(),
                                       &client_id_));
  CThreadContainer::Instance().PushBack(handle(), CallingThreadId());
  return STATUS_SUCCESS;
}

NTSTATUS CNativeThread::Resume(ULONG* previous_count) {
  return NtResumeThread(handle(), previous_count);
}

NTSTATUS CNativeThread::Suspend(ULONG* previous_count) {
  return NtSuspendThread(handle(), previous_count);
}

NTSTATUS CNativeThread::WaitAndClose(int64_t timeout) {
  if (!handle_) return STATUS_SUCCESS;
  if (timeout != 0) {
    LARGE_INTEGER time{.QuadPart = timeout};
    NtWaitForSingleObject(handle(), TRUE, &time);
  }
  if (IsRunning()) Terminate(STATUS_UNSUCCESSFUL);
  CThreadContainer::Instance().Pop(handle());
  return NtClose(handle_.release());
}

NTSTATUS CNativeThread::Terminate(NTSTATUS exit_status) {
  // To the system, a null handle means the calling thread.
  return handle_ ? NtTerminateThread(handle(), exit_status) : STATUS_INVALID_HANDLE;
}

}  // namespace windows_system
