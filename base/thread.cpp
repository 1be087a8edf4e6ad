#include "base/thread.h"

#include <process.h>

#include <memory>

namespace base {
namespace {

using Routine = std::function<void()>;

unsigned __stdcall Run(void* argument) {
  const std::unique_ptr<Routine> routine{static_cast<Routine*>(argument)};
  try {
    (*routine)();
    return 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace

Thread::Thread(Routine routine) {
  auto owned = std::make_unique<Routine>(std::move(routine));
  unsigned id = 0;
  handle_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Run, owned.get(), 0, &id)));
  if (!handle_) return;
  id_ = id;
  static_cast<void>(owned.release());  // The thread owns it now.
}

Thread& Thread::operator=(Thread&& other) noexcept {
  Join();
  handle_ = std::move(other.handle_);
  id_ = other.id_;
  return *this;
}

bool Thread::Join(DWORD milliseconds) const {
  return !handle_ || WaitForSingleObject(get(), milliseconds) == WAIT_OBJECT_0;
}

}  // namespace base
