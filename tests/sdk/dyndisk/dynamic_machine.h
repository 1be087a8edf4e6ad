#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "base/event.h"
#include "tests/machine/services/com.h"
#include "tests/machine/services/dynamic_disks.h"
#include "tests/machine/system/pauses.h"
#include "tests/support/test.h"

namespace test {

inline constexpr uint64_t kM = base::kMiB;

// A machine with dynamic disks and one of the two services for them, which is not started yet.
template <typename Service>
struct DynamicMachine {
  explicit DynamicMachine(const machine::Version& version) : pc(version) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }

  // A volume that takes the same size from each disk.
  machine::DynamicVolume& AddVolume(machine::Layout layout,
                                    std::initializer_list<machine::ManagedDisk*> on,
                                    uint64_t size = 8 * kM) {
    std::vector<machine::Member> members;
    for (machine::ManagedDisk* const disk : on) members.push_back({disk, size});
    machine::DynamicVolume& volume = disks.CreateVolume(layout, members);
    volume.formatted = true;
    return volume;
  }

  // What the service was asked for, as "first; second".
  std::wstring Requests() {
    std::wstring all;
    for (const std::wstring& one : service.TakeRequests()) all += (all.empty() ? L"" : L"; ") + one;
    return all;
  }

  machine::Machine pc;
  machine::ComRuntime& com = pc.Equipment<machine::ComRuntime>();
  machine::DynamicDisks& disks = pc.Equipment<machine::DynamicDisks>();
  Service& service = pc.Equipment<Service>();
};

// While it lives, a call of the service's method does not return until the test has read what it
// wanted: the call waits, and once the reading has begun every look at it lets 200 ms of the
// machine's time pass. A reading that waits for the call therefore waits until it is cancelled.
class SlowCall {
 public:
  explicit SlowCall(machine::Machine& pc, std::string method = "IsServiceReady")
      : com_(pc.Equipment<machine::ComRuntime>()), method_(std::move(method)) {
    auto& pauses = pc.Equipment<machine::Pauses>();
    com_.Delay(method_, [this, &pauses] {
      asked_.Set();
      if (reading_) pauses.skipped += 200;
      return !read_;
    });
  }
  SlowCall(const SlowCall&) = delete;
  SlowCall& operator=(const SlowCall&) = delete;
  ~SlowCall() { com_.EndDelay(method_); }

  // Once the method has been called, the reading begins.
  void BeginReading() {
    asked_.Wait();
    reading_ = true;
  }
  // The call goes on.
  void EndReading() { read_ = true; }

 private:
  machine::ComRuntime& com_;
  const std::string method_;
  base::Event asked_{base::Event::kManualReset};
  std::atomic<bool> reading_ = false;
  std::atomic<bool> read_ = false;
};

}  // namespace test
