#include "src/dll/drives/ifs_callback.h"

#include <algorithm>
#include <vector>

#include "base/lock.h"

namespace {

struct DispatcherTable {
  static DispatcherTable& Instance() {
    static DispatcherTable table;
    return table;
  }

  base::CriticalSection lock;
  std::vector<CCallbackDispatcher*> slots;  // null where one was destroyed
};

}  // namespace

CCallbackDispatcher::CCallbackDispatcher() {
  DispatcherTable& table = DispatcherTable::Instance();
  const base::ScopedLock locked{table.lock};
  const auto free = std::ranges::find(table.slots, nullptr);
  if (free != table.slots.end()) {
    *free = this;
  } else {
    table.slots.push_back(this);
  }
}

CCallbackDispatcher::~CCallbackDispatcher() {
  DispatcherTable& table = DispatcherTable::Instance();
  const base::ScopedLock locked{table.lock};
  std::ranges::replace(table.slots, this, nullptr);
}

void CCallbackDispatcher::Listen(bool active) {
  const base::ScopedLock locked{DispatcherTable::Instance().lock};
  thread_id_ = GetCurrentThreadId();
  active_ = active;
}

bool CIFSCallback::Dispatch(storage::FmifsCommand command, uint32_t /*action*/, void* data) {
  using enum storage::FmifsCommand;
  switch (command) {
    case kProgress:
      return data == nullptr || OnProgress(*static_cast<const uint32_t*>(data));
    case kDone:
      return OnDone();
    case kHiddenStatus:
      return OnHiddenStatus();
    case kFormatReport:
      return OnFormatReport();
    case kAccessDenied:
      return OnAccessDenied();
    case kWriteProtected:
      return OnWriteProtected();
    case kCannotLock:
      return OnCannotLock();
    case kOutput:
      return OnOutput(static_cast<const storage::FmifsOutput*>(data));
    case kClusterSizeTooSmall:
      return OnClusterSizeTooSmall();
  }
  return true;
}

BOOL WINAPI IfsCallback(storage::FmifsCommand command, uint32_t action, void* data) {
  DispatcherTable& table = DispatcherTable::Instance();
  const base::ScopedLock locked{table.lock};
  // NOLINTNEXTLINE(modernize-loop-convert): a listener may make dispatchers, which moves the slots.
  for (size_t slot = 0; slot < table.slots.size(); ++slot) {
    CCallbackDispatcher* dispatcher = table.slots[slot];
    if (!dispatcher || !dispatcher->active_ || dispatcher->thread_id_ != GetCurrentThreadId())
      continue;
    auto* listener = dynamic_cast<CIFSCallback*>(dispatcher);
    if (listener != nullptr && !listener->Dispatch(command, action, data)) return FALSE;
  }
  return TRUE;
}
