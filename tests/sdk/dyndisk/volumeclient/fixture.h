#pragma once

#include "tests/machine/services/logical_disk_manager.h"
#include "tests/sdk/dyndisk/dynamic_machine.h"

namespace test {

using Offer = machine::LogicalDiskManager::Offer;
using Texts = std::vector<std::wstring>;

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
struct ServiceMachine : DynamicMachine<machine::LogicalDiskManager> {
  explicit ServiceMachine(std::optional<Offer> offer,
                          const machine::Version& version = Windows2000Server())
      : DynamicMachine(version) {
    if (offer) service.Start(*offer);
  }
};

}  // namespace test
