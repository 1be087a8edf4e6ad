// On request, pc.Equipment<SystemRoot>().folder = L"S:\\WINDOWS": Windows runs from that folder, as
// GetSystemWindowsDirectoryW tells. While the folder is empty the call is passed on.
#pragma once

#include <string>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

class SystemRoot {
 public:
  explicit SystemRoot(Machine& pc);

  std::wstring folder;

 private:
  Hook asking_;
};

}  // namespace machine
