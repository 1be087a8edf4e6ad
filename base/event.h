#pragma once

#include <new>

#include "base/handle.h"

namespace base {

// An unnamed event, not signalled at first. Throws std::bad_alloc when the system has none to give.
class Event {
 public:
  enum Kind { kAutoReset, kManualReset };

  explicit Event(Kind kind = kManualReset)
      : handle_(CreateEventW(nullptr, kind == kManualReset, FALSE, nullptr)) {
    if (!handle_) throw std::bad_alloc();
  }

  void Set() { SetEvent(get()); }
  void Reset() { ResetEvent(get()); }

  // False when the time ran out. Wait(0) only looks.
  bool Wait(DWORD milliseconds = INFINITE) const {
    return WaitForSingleObject(get(), milliseconds) == WAIT_OBJECT_0;
  }

  HANDLE get() const { return handle_.get(); }

 private:
  UniqueHandle handle_;
};

}  // namespace base
