// The header of a log: which program runs on which machine, and when.
#pragma once

#include <cstdint>

#include "src/dll/log/log.h"

namespace kvsdk {

class CLogDiagnostics {
 public:
  virtual ~CLogDiagnostics() = default;
};

}  // namespace kvsdk

// Describe the program, the system, the user, the running processes and the clock.
inline constexpr uint32_t kDiagnoseProcess = 0x1;

// A null `library` stands for the host program. A step that fails says so and the next one follows.
void WriteDiagnostics(CLog& log, HMODULE library, uint32_t flags, int level);
void WriteTimeDiagnostics(CLog& log, int level);
