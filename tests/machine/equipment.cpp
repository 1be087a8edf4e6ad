#include "tests/machine/machine.h"

namespace machine {

void InstallStandardEquipment(Machine& pc) { pc.Equipment<VersionReports>(); }

}  // namespace machine
