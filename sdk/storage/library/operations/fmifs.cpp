#include "sdk/storage/library/operations/fmifs.h"

#include <new>

#include "base/scope_exit.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/library/shared_state.h"

namespace storage {
namespace {

using basement::kNoValue;

template <typename Function>
NTSTATUS Resolve(HMODULE module, const char* name, Function** function) {
  if (*function != nullptr) return STATUS_SUCCESS;
  ANSI_STRING counted;
  RtlInitAnsiString(&counted, name);
  void* address = nullptr;
  RETURN_IF_FAILED(LdrGetProcedureAddress(module, &counted, 0, &address));
  *function = reinterpret_cast<Function*>(address);
  return STATUS_SUCCESS;
}

// True means: cancelled.
bool PostOutput(const FmifsOutput& output) {
  const basement::CUString text{output.text};
  if (text.IsNumeric(true, true)) return false;
  return basement::CCommuncation::Instance().PostStatus(StorageMessage::kTextLine, kNoValue, 0, 0,
                                                        kNoValue, kNoValue, text) != 0;
}

}  // namespace

NTSTATUS Fmifs::Load() {
  if (module_ == nullptr) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"FMIFS.DLL");
    HMODULE module = nullptr;
    RETURN_IF_FAILED(LdrLoadDll(nullptr, nullptr, &name, &module));
    module_ = module;
  }
  const NTSTATUS results[] = {
      Resolve(module_, "Chkdsk", &entry_points_.chkdsk),
      Resolve(module_, "FormatEx", &entry_points_.format_ex),
      Resolve(module_, "EnableVolumeCompression", &entry_points_.enable_volume_compression)};
  for (const NTSTATUS result : results) RETURN_IF_FAILED(result);
  return STATUS_SUCCESS;
}

NTSTATUS Fmifs::Unload() {
  entry_points_ = {};
  return module_ != nullptr ? LdrUnloadDll(std::exchange(module_, nullptr)) : STATUS_SUCCESS;
}

NTSTATUS Fmifs::Run(FmifsCallback* callback, const std::function<void(FmifsCallback*)>& call) {
  Call state{callback != nullptr ? callback : FormatExCallback};
  Call* outer = nullptr;
  {
    const base::ScopedLock locked{calls_lock_};
    outer = std::exchange(calls_[GetCurrentThreadId()], &state);
  }
  const base::ScopeExit end{[&] {
    const base::ScopedLock locked{calls_lock_};
    calls_[GetCurrentThreadId()] = outer;
    if (outer == nullptr) calls_.erase(GetCurrentThreadId());
  }};

  call(Relay);
  if (state.succeeded) return STATUS_SUCCESS;
  // The last error says so already.
  if (callback == nullptr && basement::IsCancelled()) return STATUS_UNSUCCESSFUL;
  return kStorageErrors.Unsuccessful(StorageError::kFmifsFailed);
}

Fmifs::Call* Fmifs::CallOfThisThread() {
  const base::ScopedLock locked{calls_lock_};
  const auto found = calls_.find(GetCurrentThreadId());
  return found != calls_.end() ? found->second : nullptr;
}

BOOL WINAPI Fmifs::Relay(FmifsCommand command, uint32_t action, void* argument) try {
  Call* call = CStorageLib::CSMember::Instance().fmifs.CallOfThisThread();
  if (call == nullptr) return TRUE;
  if (command == FmifsCommand::kDone) {
    call->succeeded = argument != nullptr && *static_cast<const BOOLEAN*>(argument) != FALSE;
  }
  return call->callback(command, action, argument);
} catch (const std::bad_alloc&) {
  return TRUE;  // A lost message is no reason to leave a volume half formatted.
}

BOOL WINAPI FormatExCallback(FmifsCommand command, uint32_t /*action*/, void* argument) {
  if (argument == nullptr) return TRUE;
  bool cancelled = false;
  if (command == FmifsCommand::kProgress) {
    cancelled =
        basement::PostValue(StorageMessage::kFmifsProgress, *static_cast<const int32_t*>(argument));
  } else if (command == FmifsCommand::kOutput) {
    cancelled = PostOutput(*static_cast<const FmifsOutput*>(argument));
  }
  if (cancelled) kStorageErrors.Aborted();
  return !cancelled;
}

}  // namespace storage
