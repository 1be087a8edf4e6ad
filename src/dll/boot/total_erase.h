// Arms the erase of what cannot be wiped while Windows runs. After a failure the list of boot-time
// programs is as it was.
#pragma once

#include <string>

#include "kvqxurm.h"

class CTotalErase {
 public:
  // Arms the erase of all disks, in place of an earlier one. With `test` it only tells whether one
  // is armed; with `deactivate` it disarms, and tells whether there was one.
  static bool NukeActivate(uint32_t method, bool deactivate, bool test);

  // Arms one more command line.
  static bool Insert(const std::wstring& line);
};

// `volume` is a drive letter and a colon; anything else is refused.
bool ScheduleVolumeErase(const BootEraseRecord& record, std::wstring_view volume);

// Copies the boot-time program and its libraries from the host's folder. True when all arrived.
bool CopyFilesToSystem32Dir();
