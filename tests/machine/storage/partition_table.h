// Partition tables on the image, and the tables that plans stand for.
#pragma once

#include "tests/machine/disk.h"

namespace machine {

inline constexpr size_t kEntriesPerRecord = 4;

PartitionTable ReadPartitionTable(const Disk& disk);
// PARTITION_STYLE_RAW takes the table away.
void WritePartitionTable(Disk& disk, const PartitionTable& table);

// A table without partitions, with a new signature or id.
PartitionTable EmptyTable(PARTITION_STYLE style);

// Where the plan's partitions go, in its order.
std::vector<Range> PlaceOnDisk(const DiskPlan& plan);
uint64_t PlannedSize(const DiskPlan& plan);
PartitionTable PlannedTable(const Disk& disk);

// Between the forms of Windows 2000 and of XP.
PARTITION_INFORMATION ToOldForm(const PARTITION_INFORMATION_EX& entry);
PARTITION_INFORMATION_EX ToNewForm(const PARTITION_INFORMATION& entry);

// Different every time, and the same in every run.
GUID NewGuid();

}  // namespace machine
