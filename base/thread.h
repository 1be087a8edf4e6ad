#pragma once

#include <functional>

#include "base/handle.h"

namespace base {

// A thread that its owner waits for. An exception that leaves the routine ends only that thread.
class Thread {
 public:
  Thread() = default;
  // Starts the routine at once. The object is false when the thread could not be created.
  explicit Thread(std::function<void()> routine);
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread() { Join(); }

  explicit operator bool() const { return static_cast<bool>(handle_); }
  HANDLE get() const { return handle_.get(); }
  DWORD id() const { return id_; }

  // True when the thread has ended in time, or never ran.
  bool Join(DWORD milliseconds = INFINITE) const;

  // Gives the thread up without waiting for it.
  UniqueHandle Detach() { return std::move(handle_); }

 private:
  UniqueHandle handle_;
  DWORD id_ = 0;
};

}  // namespace base
