#pragma once

#include <vector>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

// Lets programs open and read the links of Machine::names() as objects, and read the process's map
// of drive letters. Every machine has it.
class SymbolicLinks {
 public:
  explicit SymbolicLinks(Machine& pc);

 private:
  std::vector<Hook> hooks_;
};

}  // namespace machine
