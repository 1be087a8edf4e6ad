// The machine's drives and volumes as SETUPAPI.DLL shows them: device interfaces and device nodes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/machine/hook.h"

namespace machine {

class Machine;

// Every machine has it. At its end the test fails if a device information set is still open.
class PlugAndPlay {
 public:
  explicit PlugAndPlay(Machine& pc);
  ~PlugAndPlay();

  // The ids of the nodes that a program has had re-enumerated. The root's is empty.
  std::vector<std::wstring> reenumerated;

 private:
  struct Node {
    std::wstring id;
    std::wstring setup_class;
    std::vector<const GUID*> interfaces{};
    std::wstring device{};
  };

  // A device information set: of interfaces, or of the one node that was opened in it.
  struct Set {
    std::vector<std::wstring> paths{};
    std::wstring setup_class{};
  };

  std::vector<Node> Nodes() const;
  std::vector<std::wstring> AnnounceInterfaces(const GUID& interface_class);
  std::wstring IdList() const;

  void* NewSet(Set set);
  // Runs the action on the set, and makes its Windows error the result of a SetupDi function.
  BOOL WithSet(void* handle, const std::function<DWORD(Set&)>& action);

  void InterceptSets();
  void InterceptInterfaces();
  void InterceptProperties();
  void InterceptNodes();

  Machine& pc_;
  std::map<void*, Set> sets_;
  uintptr_t last_handle_ = 0;
  std::vector<std::wstring> located_;  // indexed by device instance handle, less one
  std::vector<Hook> hooks_;
};

}  // namespace machine
