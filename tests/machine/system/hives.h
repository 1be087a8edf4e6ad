#pragma once

#include "tests/machine/hook.h"

namespace machine {

class Machine;

// Wine loads, saves and unloads hives, but saves over an existing file. With this, as on Windows,
// it does not: pc.Equipment<Hives>().
class Hives {
 public:
  explicit Hives(Machine& pc);

 private:
  Hook save_;
};

}  // namespace machine
