#pragma once

#include <cstdint>
#include <vector>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

// Lets programs open and read the links of Machine::names() as objects, and read the process's map
// of drive letters. Every machine has it.
class SymbolicLinks {
 public:
  explicit SymbolicLinks(Machine& pc);

  // The letters of the machine and of Wine: bit 0 for A.
  uint32_t DriveMap() const;

 private:
  Machine& pc_;
  std::vector<Hook> hooks_;
};

}  // namespace machine
