// The settings of the jobs, and the hooks through which the library turns to its host.
#include <cstdlib>
#include <exception>

#include "kvqxurm.h"
#include "src/dll/exports/boundary.h"
#include "src/dll/jobs/settings.h"
#include "src/dll/log/library_log.h"

namespace {

void __cdecl InvalidParameterHandler(const wchar_t* expression, const wchar_t* function,
                                     const wchar_t* file, unsigned line, uintptr_t) {
  Log(kLogError, L"%s (id:%d): Invalid parameter detected in function %s. File: %s Line: %d",
      L"`anonymous-namespace'::InvalidParameterHandler", GetCurrentThreadId(), function, file,
      line);
  Log(kLogError, L"\tExpression: %s\n", expression);

  const InvalidParameterHook hook = Settings().invalid_parameter_hook;
  if (hook == nullptr) std::terminate();
  const InvalidParameterRecord record{expression, function, file, line};
  hook(&record);
}

}  // namespace

int GetThreadsLimit() { return Settings().thread_limit; }
int SetThreadsLimit(int count) { return Settings().thread_limit = count; }

uint32_t GetAnalyzeAdvance() { return Settings().analysis_head_start; }
uint32_t SetAnalyzeAdvance(uint32_t milliseconds) {
  return Settings().analysis_head_start = milliseconds;
}

uint32_t GetUpdateInterval() { return Settings().update_interval; }
uint32_t SetUpdateInterval(uint32_t milliseconds) {
  return Settings().update_interval = milliseconds;
}

UserPrompt KVQX_CALLBACK InstallUserPrompt(UserPrompt prompt) {
  return Settings().user_prompt = prompt;
}

RuntimeParameterHandler KVQX_CALLBACK InstallInvalidParameterHandler(InvalidParameterHook hook) {
  Settings().invalid_parameter_hook = hook;
  return _set_invalid_parameter_handler(InvalidParameterHandler);
}

int GuiTestBareFunky(int, TestCallback callback) {
  constexpr size_t kScratchSize = 104;
  alignas(uint64_t) uint8_t scratch[kScratchSize] = {};
  return callback != nullptr ? Guarded([&] { return callback(scratch); }) : 0;
}
