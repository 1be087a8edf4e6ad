// Where the jobs meet the engine.
#pragma once

#include <memory>

#include "engine/context.h"

class CUrm {
 public:
  // A context for one job step, which puts its questions about locks to the host. Null when memory
  // is short. One that could not be prepared for the method makes the engine say so.
  static std::unique_ptr<engine::CEraseContext> CreateQuorvidex(uint32_t method);

  // Only for a disk that is about to be wiped, for it loses its partitions. Its id may change.
  static void SetDiskOnlineIfItIsOffline(uint32_t drive_id);
};

// How a call of the engine has ended, as the host is told.
struct Outcome {
  engine::Result result = engine::kOk;
  uint32_t win32_error = ERROR_SUCCESS;

  // To be called right after the engine has given `result`.
  static Outcome Of(engine::Result result, const engine::CEraseContext& context) {
    return result == engine::kOk ? Outcome{} : Outcome{result, context.GetLastWin32Error()};
  }

  bool failed() const { return result != engine::kOk; }
};

inline constexpr Outcome kNoMemory{engine::kOutOfMemory, ERROR_NOT_ENOUGH_MEMORY};
inline constexpr Outcome kPathTooLong{engine::kFailed, ERROR_FILENAME_EXCED_RANGE};
inline constexpr Outcome kNotAFullPath{engine::kFailed, ERROR_BAD_PATHNAME};
inline constexpr Outcome kCancelled{engine::kStopped, ERROR_CANCELLED};

// Gives the context the passes of the method, and logs a failure in the name of `function`.
Outcome PrepareContext(engine::CEraseContext& context, uint32_t method, const wchar_t* function);

// Logs a failing status that the engine has reported to a job's callback.
Outcome LogEngineStatus(NTSTATUS status);

// The engine's question about a volume that it cannot lock, put to the host's prompt.
uint32_t UserPromptBridge(uint32_t reason);

// The engine's question about a file to move, put to the host's prompt.
bool QuorvidexMoveNotificat(void* user_data, const wchar_t* path, engine::MoveQuestion question,
                            bool* proceed, bool* for_all);
