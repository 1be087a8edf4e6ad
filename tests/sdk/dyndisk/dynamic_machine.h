#pragma once

#include "tests/machine/services/com.h"
#include "tests/machine/services/dynamic_disks.h"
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

}  // namespace test
