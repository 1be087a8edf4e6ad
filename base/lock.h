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

}  // namespace base
