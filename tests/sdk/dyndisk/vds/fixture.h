#pragma once

#include "sdk/foundation/communication.h"
#include "tests/machine/services/virtual_disk_service.h"
#include "tests/sdk/dyndisk/storage_machine.h"

namespace test {

// A machine with a Virtual Disk Service. On Vista, volumes are aligned to 1 MiB.
struct VdsMachine : DynamicMachine<machine::VirtualDiskService> {
  explicit VdsMachine(machine::Windows windows = machine::Windows::kVista,
                      const std::function<void(VdsMachine&)>& start = &VdsMachine::Start)
      : DynamicMachine(windows) {
    machine::SetMachineValue(L"SYSTEM\\CurrentControlSet\\Services\\vds\\Alignment", L"LessThan4GB",
                             kM);
    basement::BeginOperation();
    start(*this);
  }

  void Start() { service.Start(); }
};

using StorageMachine = WithStorage<VdsMachine>;
using ThreeDisks = WithThreeDisks<VdsMachine>;

// Whether the back end has recorded the last error, with this code and status.
inline bool LastErrorIs(int32_t code, NTSTATUS status) {
  const basement::ErrorInformation error = LastError();
  return error.file == 21 && error.code == code && error.status == status;
}

}  // namespace test
