// The boot-time erase of all disks.
#include "kvqxurm.h"
#include "src/dll/boot/reboot.h"
#include "src/dll/boot/total_erase.h"
#include "src/dll/exports/boundary.h"
#include "src/dll/log/library_log.h"

int TotalErase(const BootEraseRecord* record) {
  const LogScope scope{L"CUrm::TotalErase", LogScope::kOuter};
  if (record == nullptr) return 0;
  const bool armed = Guarded([&] {
    return CTotalErase::NukeActivate(record->method, /*deactivate=*/false, /*test=*/false);
  });
  if (armed && record->reboot != 0) {
    static const CAutoReboot reboot_at_unloading;
  }
  return armed;
}
