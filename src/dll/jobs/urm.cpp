#include "src/dll/jobs/urm.h"

#include "engine/passes/methods.h"
#include "src/dll/jobs/settings.h"
#include "src/dll/log/library_log.h"
#include "src/dll/system/paths.h"

namespace {

constexpr uint32_t kNoQuestion = 0;

// The engine dismounts on every answer that it has no name for.
constexpr uint32_t kDismountAsAsked = 6;
constexpr uint32_t kDismountByDefault = 0;

uint32_t HostQuestion(engine::MoveQuestion question) {
  switch (question) {
    case engine::MoveQuestion::kDestinationExists:
      return KVQX_QUESTION_TARGET_EXISTS;
    case engine::MoveQuestion::kSourceIsReadOnly:
      return KVQX_QUESTION_READ_ONLY_FILE;
    case engine::MoveQuestion::kSourceIsSystemFile:
      return KVQX_QUESTION_SYSTEM_FILE;
  }
  return kNoQuestion;
}

}  // namespace

std::unique_ptr<engine::CEraseContext> CUrm::CreateQuorvidex(uint32_t method) {
  constexpr const wchar_t* kName = L"CUrm::CreateQuorvidex";
  LogScope scope{kName};
  try {
    auto context = std::make_unique<engine::CEraseContext>();
    PrepareContext(*context, method, kName);
    context->SetRetryCallback(UserPromptBridge);
    return context;
  } catch (const std::bad_alloc&) {
    Log(kLogError, L"%s (id:%d): Nicht genügend Speicher vorhanden!", kName, GetCurrentThreadId());
    scope.Dismiss();
    return nullptr;
  }
}

Outcome PrepareContext(engine::CEraseContext& context, uint32_t method, const wchar_t* function) {
  const engine::Result result = engine::InitQuorvidex(&context, method);
  if (result == engine::kOk) return {};
  const Outcome outcome{result, GetLastError()};
  Log(kLogError, L"%s (id:%d): InitQuorvidex fehlgeschalgen!", function, GetCurrentThreadId());
  Log(kLogError, L"\tQuorvidex Fehler: %d, Win32 Fehler %d", result, outcome.win32_error);
  return outcome;
}

Outcome LogEngineStatus(NTSTATUS status) {
  Log(kLogError, L"%s (id:%d) Error occured: 0x%08X",
      L"`anonymous-namespace'::QuorvidexNativeCallback", GetCurrentThreadId(), status);
  return {engine::kFailed, RtlNtStatusToDosError(status)};
}

uint32_t UserPromptBridge(uint32_t reason) {
  const UserPrompt prompt = Settings().user_prompt;
  if (prompt == nullptr) return kDismountByDefault;

  UserPromptRecord record{};
  record.question = reason == 0 ? uint32_t{KVQX_QUESTION_VOLUME_IN_USE} : kNoQuestion;
  switch (prompt(&record)) {
    case KVQX_ANSWER_LOCK_AGAIN:
      return engine::kTryLockAgain;
    case KVQX_ANSWER_GO_ON_UNLOCKED:
      return engine::kGoOnWithoutLock;
    case KVQX_ANSWER_DISMOUNT:
      return kDismountAsAsked;
    default:
      return kDismountByDefault;
  }
}

bool QuorvidexMoveNotificat(void*, const wchar_t* path, engine::MoveQuestion question,
                            bool* proceed, bool* for_all) {
  Log(kLogProgress, L"%s (id:%d):", L"`anonymous-namespace'::QuorvidexMoveNotificat",
      GetCurrentThreadId());
  Log(kLogProgress, L"\tObejct: %s, Reason: %i", path, question);
  const UserPrompt prompt = Settings().user_prompt;
  if (prompt == nullptr) return false;

  UserPromptRecord record{};
  record.question = HostQuestion(question);
  MakeDosPath(path).copy(record.text, std::size(record.text) - 1);
  const int answer = prompt(&record);
  if (answer != KVQX_ANSWER_YES && answer != KVQX_ANSWER_YES_TO_ALL) return false;
  *proceed = true;
  if (answer == KVQX_ANSWER_YES_TO_ALL) *for_all = true;
  return true;
}
