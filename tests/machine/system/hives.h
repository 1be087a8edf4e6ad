#pragma once

#include "tests/machine/hook.h"

namespace machine {

class Machine;

// Wine loads, saves and unloads hives, but saves over an existing file, and refuses to give the new
// file the security that the save is given. With this, as on Windows, it does neither:
// pc.Equipment<Hives>().
class Hives {
 public:
  explicit Hives(Machine& pc);

 private:
  Hook save_;
};

}  // namespace machine
