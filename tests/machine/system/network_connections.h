// On request, pc.Equipment<NetworkConnections>(): connecting to shares through MPR.DLL. A
// connection is only noted: no files can be reached through it.
#pragma once

#include <map>
#include <string>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

class NetworkConnections {
 public:
  explicit NetworkConnections(Machine& pc);

  // "user:password" by remote name.
  std::map<std::wstring, std::wstring> shares;
  // The remote names by local name, or by themselves where there is none.
  std::map<std::wstring, std::wstring> connections;

 private:
  Hook connecting_;
  Hook disconnecting_;
};

}  // namespace machine
