// The host's records of drives and regions. What is not found is logged.
#pragma once

#include <memory>
#include <optional>

#include "kvqxurm.h"

// A drive's record is as long as its regions need.
struct DriveRecordDeleter {
  void operator()(DriveRecord* record) const;
};
using UniqueDriveRecord = std::unique_ptr<DriveRecord, DriveRecordDeleter>;

// Null for a position outside the list.
UniqueDriveRecord DescribeDrive(int position);

std::optional<RegionRecord> DescribeRegion(uint32_t drive_id, int region_index);
