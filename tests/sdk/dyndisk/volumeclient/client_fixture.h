/*
 * Joins the simulated machine to a volume client: a test sets up its disks, Connect attaches the
 * client and fills its cache, and the lookups then turn the machine's objects into the client's
 * copies by way of the service's ids.
 */
#pragma once

#include "sdk/dyndisk/volumeclient/volume_client.h"
#include "tests/sdk/dyndisk/volumeclient/fixture.h"

namespace test {

// Set the disks up, then call Connect.
struct ClientMachine : ServiceMachine {
  using ServiceMachine::ServiceMachine;

  void Connect() {
    REQUIRE(client.Connect(task_ended.get()) == S_OK);
    REQUIRE(client.Refresh() == S_OK);
  }

  volumeclient::CDisk Cached(const machine::ManagedDisk& disk) const {
    return client.GetDiskCopy(service.Id(disk)).value();
  }
  volumeclient::CVolume Cached(const machine::DynamicVolume& volume) const {
    return client.GetVolumeCopy(service.Id(volume)).value();
  }
  volumeclient::CRegion FirstRegion(const machine::ManagedDisk& disk,
                                    volumeclient::RegionType type) const {
    return client.GetRegionsOfType(service.Id(disk), type).value().at(0);
  }

  // The event is declared before the client, so the handle given to Connect outlives it.
  base::Event task_ended{base::Event::kAutoReset};
  volumeclient::CVolumeClient client;
};

}  // namespace test
