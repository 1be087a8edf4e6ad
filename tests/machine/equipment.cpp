/*
 * Gives a machine its standard parts in one fixed sequence; the drives are set up before
 * PlugAndPlay, which asks for Drives whenever it lists the floppy, CD and RAM drives as devices.
 */
#include "tests/machine/hardware/drives.h"
#include "tests/machine/hardware/plug_and_play.h"
#include "tests/machine/io/system_calls.h"
#include "tests/machine/machine.h"
#include "tests/machine/services/com.h"
#include "tests/machine/storage/controls.h"
#include "tests/machine/system/mount_manager.h"
#include "tests/machine/system/symbolic_links.h"

namespace machine {

void InstallStandardEquipment(Machine& pc) {
  pc.Equipment<VersionReports>();
  pc.Equipment<SystemCalls>();
  InstallDiskControls(pc);
  InstallLayoutControls(pc);
  pc.Equipment<SymbolicLinks>();
  pc.Equipment<MountManager>();
  pc.Equipment<Drives>();
  pc.Equipment<PlugAndPlay>();
  pc.Equipment<ComRuntime>();
}

}  // namespace machine
