// The identity that a thread had before a share log-on, and gets back when the log-on ends.
#pragma once

#include "base/handle.h"

namespace windows_system {

// Log-ons on one thread may end in any order: the thread then acts as the last one that is still
// held, and in the end as it did before the first. Restore may run on any thread: it is the thread
// that saved that gets its identity back.
class ThreadIdentity {
 public:
  ThreadIdentity() = default;
  ThreadIdentity(const ThreadIdentity&) = delete;
  ThreadIdentity& operator=(const ThreadIdentity&) = delete;
  ~ThreadIdentity() { Restore(); }

  // Keeps the token of the calling thread, or that it has none, so that the thread can be made to
  // impersonate someone else. False, with the last error set, when it cannot be kept.
  bool Save();
  // Gives the thread back what it had at Save. A later log-on on the thread that is still held
  // takes it over instead, and gives it back when it ends.
  void Restore();

 private:
  bool saved_ = false;
  DWORD thread_id_ = 0;
  base::UniqueHandle thread_;  // held, so that its id stays its own
  base::UniqueHandle token_;   // none when the thread acted as the process
};

}  // namespace windows_system
