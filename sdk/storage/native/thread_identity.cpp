#include "sdk/storage/native/thread_identity.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/lock.h"

namespace windows_system {
namespace {

// The identities that are saved, in the order in which they were.
base::CriticalSection saved_lock;
std::vector<ThreadIdentity*> saved_identities;

}  // namespace

bool ThreadIdentity::Save() {
  Restore();
  base::UniqueHandle token;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, token.put()) &&
      GetLastError() != ERROR_NO_TOKEN) {
    return false;
  }
  // A handle of the thread's own, since it may be given back from another thread, which might not
  // be let open it then. Some systems ask for the right to set information where others ask for
  // the right to set the token: the handle has both.
  base::UniqueHandle thread;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), thread.put(),
                       THREAD_SET_THREAD_TOKEN | THREAD_SET_INFORMATION, FALSE, 0)) {
    return false;
  }
  const base::ScopedLock lock{saved_lock};
  try {
    saved_identities.push_back(this);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  token_ = std::move(token);
  thread_ = std::move(thread);
  thread_id_ = GetCurrentThreadId();
  saved_ = true;
  return true;
}

void ThreadIdentity::Restore() {
  if (!saved_) return;
  const base::ScopedLock lock{saved_lock};
  const auto self = std::ranges::find(saved_identities, this);
  const auto later = std::find_if(self + 1, saved_identities.end(), [&](ThreadIdentity* other) {
    return other->thread_id_ == thread_id_;
  });
  if (later != saved_identities.end()) {
    (*later)->token_ = std::move(token_);
  } else {
    HANDLE thread = thread_.get();
    SetThreadToken(&thread, token_.get());
  }
  saved_identities.erase(self);
  token_.reset();
  thread_.reset();
  saved_ = false;
}

}  // namespace windows_system
