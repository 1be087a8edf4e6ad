#pragma once

#include "base/nt.h"

namespace base {

// A lock that its owner may enter again.
class CriticalSection {
 public:
  CriticalSection() { RtlInitializeCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  ~CriticalSection() { RtlDeleteCriticalSection(&section_); }

  void Enter() { RtlEnterCriticalSection(&section_); }
  bool TryEnter() { return TryEnterCriticalSection(&section_) != FALSE; }
  void Leave() { RtlLeaveCriticalSection(&section_); }

  // How often this thread has entered the lock and not left it yet.
  LONG EntriesHere() const {
    return section_.OwningThread == ULongToHandle(GetCurrentThreadId()) ? section_.RecursionCount
                                                                        : 0;
  }

  // Lets go of the lock as often as this thread has entered it, and gives that count. 0 when this
  // thread does not hold it.
  LONG LeaveAll() {
    const LONG entries = EntriesHere();
    for (LONG i = 0; i < entries; ++i) Leave();
    return entries;
  }

 private:
  RTL_CRITICAL_SECTION section_;
};

class [[nodiscard]] ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& section) : section_(section) { section_.Enter(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock() { section_.Leave(); }

 private:
  CriticalSection& section_;
};

// Lets go of a lock that this thread holds, however often, and takes it again as often at its end.
class [[nodiscard]] ScopedRelease {
 public:
  explicit ScopedRelease(CriticalSection* section)
      : section_(section), entries_(section ? section->LeaveAll() : 0) {}
  ScopedRelease(const ScopedRelease&) = delete;
  ScopedRelease& operator=(const ScopedRelease&) = delete;
  ~ScopedRelease() {
    for (LONG i = 0; i < entries_; ++i) section_->Enter();
  }

 private:
  CriticalSection* section_;
  LONG entries_;
};

}  // namespace base
