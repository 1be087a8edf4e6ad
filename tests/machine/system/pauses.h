// On request, pc.Equipment<Pauses>(): the pauses in which the library waits for Windows to notice a
// change pass at once. The machine has noticed it by then.
#pragma once

#include <atomic>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

class Pauses {
 public:
  explicit Pauses(Machine& pc);

  // In milliseconds. Setting it moves GetTickCount on, as a pause does.
  std::atomic<DWORD> skipped = 0;

 private:
  Hook sleeping_;
  Hook counting_;
};

}  // namespace machine
