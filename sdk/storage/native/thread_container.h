#pragma once

#include <map>
#include <vector>

#include "base/lock.h"

namespace windows_system {

// The register of the threads made through CNativeThread, each with the id of its creator.
class CThreadContainer {
 public:
  static CThreadContainer& Instance();

  // A thread that is registered already keeps its creator.
  void PushBack(HANDLE thread, HANDLE creator);
  void Pop(HANDLE thread);

  // Whether `ancestor` is `thread`, its creator, that one's creator and so on.
  bool IsInChain(HANDLE ancestor, HANDLE thread);
  // The end of the thread's chain of creators; null when the thread is not registered.
  HANDLE LastInChain(HANDLE thread);

 private:
  std::vector<HANDLE> CreatorsOf(HANDLE thread);

  base::CriticalSection lock_;
  std::map<HANDLE, HANDLE> creators_;
};

}  // namespace windows_system
