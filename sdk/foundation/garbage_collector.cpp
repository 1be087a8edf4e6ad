#include "sdk/foundation/garbage_collector.h"

#include "sdk/foundation/singleton.h"

namespace basement {

CGarbageCollector& CGarbageCollector::Instance() {
  return Singleton<CGarbageCollector>::Instance();
}

void CGarbageCollector::DeleteAll() {
  const base::ScopedLock locked{lock_};
  // A destructor may retire further objects; those wait for the next time.
  const auto holders = std::exchange(holders_, {});
  objects_.clear();
}

}  // namespace basement
