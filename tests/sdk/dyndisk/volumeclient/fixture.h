#pragma once

#include "tests/machine/services/logical_disk_manager.h"
#include "tests/support/test.h"

namespace test {

using Offer = machine::LogicalDiskManager::Offer;
using Texts = std::vector<std::wstring>;

inline constexpr uint64_t kM = base::kMiB;

// Runs the rest of the test case once with each version of the service's interface.
inline Offer EachVersion() {
  Offer offer{};
  SUBCASE("first version") { offer = Offer::kFirstVersion; }
  SUBCASE("third version") { offer = Offer::kAllVersions; }
  return offer;
}

inline machine::Version Windows2000Server() {
  machine::Version version{machine::Windows::k2000};
  version.product_type = VER_NT_SERVER;
  return version;
}

// A machine whose logical disk manager runs, unless nothing is offered.
struct ServiceMachine {
  explicit ServiceMachine(std::optional<Offer> offer,
                          const machine::Version& version = Windows2000Server())
      : pc(version) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (offer) service.Start(*offer);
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
  machine::LogicalDiskManager& service = pc.Equipment<machine::LogicalDiskManager>();
};

}  // namespace test
