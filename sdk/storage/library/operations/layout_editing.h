// Adding partitions to a layout and taking them out. Nothing here touches a disk, and every
// partition but the one in question keeps its place, its size and its type.
#pragma once

#include "sdk/storage/model/drive.h"
#include "sdk/storage/model/drive_layout.h"

namespace storage {

struct InsertPosition {
  size_t previous = 0;  // the entry of the partition before it, or of the extended one, or 0
  size_t index = 0;     // the entry that it is to have
  uint32_t number = 0;  // the lowest that no partition has
  bool logical = false;
};

struct NewPartition {
  ByteRange range;
  uint8_t type = 0;
  AlignmentKind alignment = AlignmentKind::kNone;
};

// Fails for a raw layout, and for a start that lies in a partition other than the extended one.
NTSTATUS LocateInsertion(const DriveLayout& layout, uint64_t start, InsertPosition* position);

// The range becomes that of the new entry. Fails when the table is full or the range is not free.
NTSTATUS InsertPartition(DriveLayout& layout, const CDrive& drive, const InsertPosition& position,
                         NewPartition& partition);

// The extended partition takes the logical ones with it.
void RemovePartition(DriveLayout& layout, const CDrive& drive, size_t index);

// Replaces the entries of a GPT layout by the Microsoft reserved partition.
NTSTATUS PutReservedPartition(DriveLayout& layout, const CDrive& drive);

// Traces the layout. STATUS_UNSUCCESSFUL unless its entries are in order, at least a cylinder long
// and on the drive, and its boot records form a plain chain.
NTSTATUS CheckDriveLayout(const DriveLayout* layout, const CDrive& drive);

}  // namespace storage
