#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "base/event.h"
#include "base/lock.h"

// Hands paths from the threads of one group to those of the next. It holds a bounded number of
// them, so that its memory stays the same however many files a volume has: while it is full, the
// threads that add wait for those that take.
class PathQueue {
 public:
  // Enough to keep every taking thread busy, and little beside a job's work buffers.
  static constexpr size_t kCapacity = 256;

  explicit PathQueue(size_t capacity = kCapacity) : capacity_(capacity) { has_room_.Set(); }

  // Waits while the queue is full. `keep_waiting()` is asked at each pause while it waits, and
  // when it is false, because nobody will take paths any more, the path is not added and the
  // result is false.
  template <typename KeepWaiting>
  bool Add(std::wstring path, KeepWaiting keep_waiting) {
    while (!TryAdd(path)) {
      if (!keep_waiting()) return false;
      has_room_.Wait(kPause);
    }
    return true;
  }

  // Waits for the next path; nothing when no more can come. `wait_for_source(milliseconds)` tells
  // whether all threads that add paths have ended.
  template <typename Wait>
  std::optional<std::wstring> Take(Wait wait_for_source) {
    do {
      if (std::optional<std::wstring> path = TryTake()) return path;
    } while (!wait_for_source(kPause));
    return TryTake();
  }

  // The most paths that it has held at once.
  size_t peak() const {
    const base::ScopedLock lock{lock_};
    return peak_;
  }

 private:
  static constexpr DWORD kPause = 10;

  bool TryAdd(std::wstring& path) {
    const base::ScopedLock lock{lock_};
    if (paths_.size() >= capacity_) return false;
    paths_.push_back(std::move(path));
    peak_ = std::max(peak_, paths_.size());
    if (paths_.size() >= capacity_) has_room_.Reset();
    return true;
  }

  std::optional<std::wstring> TryTake() {
    const base::ScopedLock lock{lock_};
    if (paths_.empty()) return std::nullopt;
    std::wstring path = std::move(paths_.front());
    paths_.pop_front();
    has_room_.Set();
    return path;
  }

  const size_t capacity_;
  mutable base::CriticalSection lock_;
  base::Event has_room_{base::Event::kManualReset};
  std::deque<std::wstring> paths_;
  size_t peak_ = 0;
};
