#include "sdk/storage/native/thread_container.h"

#include <algorithm>

#include "sdk/foundation/debug_trace.h"
#include "sdk/foundation/singleton.h"

namespace windows_system {

CThreadContainer& CThreadContainer::Instance() {
  return basement::Singleton<CThreadContainer>::Instance();
}

void CThreadContainer::PushBack(HANDLE thread, HANDLE creator) {
  const base::ScopedLock lock{lock_};
  if (!creators_.emplace(thread, creator).second) {
    basement::DebugTrace(L"CThreadContainer::PushBack() existing thread %p-%p\r\n", thread,
                         creator);
  }
}

void CThreadContainer::Pop(HANDLE thread) {
  const base::ScopedLock lock{lock_};
  if (!creators_.empty() && creators_.erase(thread) == 0) {
    basement::DebugTrace(L"CThreadContainer::Pop() not existing thread %p\r\n", thread);
  }
}

bool CThreadContainer::IsInChain(HANDLE ancestor, HANDLE thread) {
  return ancestor == thread || std::ranges::count(CreatorsOf(thread), ancestor) != 0;
}

HANDLE CThreadContainer::LastInChain(HANDLE thread) {
  const std::vector<HANDLE> chain = CreatorsOf(thread);
  return thread == nullptr || chain.empty() ? nullptr : chain.back();
}

// An id can have the value of a handle, so a chain can run in a circle.
std::vector<HANDLE> CThreadContainer::CreatorsOf(HANDLE thread) {
  const base::ScopedLock lock{lock_};
  std::vector<HANDLE> chain;
  for (auto entry = creators_.find(thread);
       entry != creators_.end() && chain.size() < creators_.size();
       entry = creators_.find(entry->second)) {
    chain.push_back(entry->second);
  }
  return chain;
}

}  // namespace windows_system
