// From a disk's partition table to its regions and volumes.
#pragma once

#include "sdk/storage/model/drive.h"
#include "sdk/storage/model/drive_layout.h"
#include "sdk/storage/native/system_object.h"
#include "sdk/storage/query/query_buffer.h"

namespace storage {

// The newest form that the system knows.
LayoutForm LayoutFormOf(const windows_system::CSystemObject& system);

// The legacy form needs a handle with read access. Records no error.
NTSTATUS ReadDriveLayout(HANDLE disk, LayoutForm form, QueryBuffer& buffer, DriveLayout* layout);

// Appends a region for every partition, with a volume unless it is the extended one, and the gaps
// that the hidden sectors tell of. Sets the drive's claimed ranges. The geometry must be known.
NTSTATUS ReadOutRegions(CDrive* drive, const DriveLayout* layout);
// For a layout that was read in the legacy form.
NTSTATUS ReadOutRegionsLegacy(CDrive* drive, const DriveLayout* layout);

// What the table itself and its partitions take of the disk, but for the partitions of the logical
// disk manager, whose free space the handler of dynamic disks tells. Nothing for a disk without a
// table; all of it for a table that hides another.
std::vector<ByteRange> TakenRanges(const DriveLayout& layout, uint32_t sector);

// The system shows only some of the disk's partitions, or some of them again and again: a chain
// of boot records that is cut or loops, an MBR before a GPT, a dynamic disk that does not pass for
// one. Such a layout, written back, would lose what it does not show.
bool HidesPartitions(const DriveLayout& layout);

// \Device\Harddisk<disk>\Partition<partition>
basement::CUString PartitionDeviceName(uint32_t disk_number, uint32_t partition_number);

}  // namespace storage
