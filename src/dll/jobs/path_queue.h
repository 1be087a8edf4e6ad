#pragma once

#include <deque>
#include <optional>
#include <string>

#include "base/lock.h"

// Hands paths from the threads of one group to those of the next.
class PathQueue {
 public:
  void Add(std::wstring path) {
    const base::ScopedLock lock{lock_};
    paths_.push_back(std::move(path));
  }

  // Waits for the next path; nothing when no more can come. `wait_for_source(milliseconds)` tells
  // whether all threads that add paths have ended.
  template <typename Wait>
  std::optional<std::wstring> Take(Wait wait_for_source) {
    constexpr DWORD kPause = 10;
    do {
      if (std::optional<std::wstring> path = TryTake()) return path;
    } while (!wait_for_source(kPause));
    return TryTake();
  }

 private:
  std::optional<std::wstring> TryTake() {
    const base::ScopedLock lock{lock_};
    if (paths_.empty()) return std::nullopt;
    std::wstring path = std::move(paths_.front());
    paths_.pop_front();
    return path;
  }

  base::CriticalSection lock_;
  std::deque<std::wstring> paths_;
};
