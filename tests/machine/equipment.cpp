#include "tests/machine/machine.h"
#include "tests/machine/system/mount_manager.h"
#include "tests/machine/system/symbolic_links.h"

namespace machine {

void InstallStandardEquipment(Machine& pc) {
  pc.Equipment<VersionReports>();
  pc.Equipment<SymbolicLinks>();
  pc.Equipment<MountManager>();
}

}  // namespace machine
