// The drives that the host sees.
#pragma once

#include <stdexcept>

#include "sdk/storage/library/storage.h"

// Throws std::runtime_error before start-up and after shut-down, and so does GetDriveList.
storage::CStorage& RequireStorage();

// Disks come before the other drives, and each group is in the order of its numbers.
bool CompareDrives(const storage::CDrive* a, const storage::CDrive* b);

enum class DriveListing {
  kKept,     // Only the first call looks at the hardware.
  kRefresh,  // Looks at it again.
};

// The disks and floppy drives, sorted. They stay valid until the model is refreshed, which the
// storage object's own operations may do too.
// A refresh sets `*listed` to how its own listing ended: after a failure, and when another thread
// was changing the model so that nothing was listed, the list is the one before.
storage::DriveSelection GetDriveList(DriveListing listing = DriveListing::kKept,
                                     NTSTATUS* listed = nullptr);
