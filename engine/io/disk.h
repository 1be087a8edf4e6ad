// Questions and orders to the driver of a disk or partition.
#pragma once

#include <cstdint>

#include "base/nt.h"

namespace engine {

inline constexpr uint32_t kDefaultSectorSize = 512;

struct DiskSize {
  uint64_t bytes = 0;
  uint64_t sectors = 0;
  uint32_t sector_size = 0;  // 0, like the sector count, when no answer told it.
};

// The largest size that any way of asking gives. STATUS_UNSUCCESSFUL when none gives one.
NTSTATUS GetDiskSize(HANDLE disk, DiskSize* size);
// Only MBR partitions answer.
NTSTATUS GetPartitionLength(HANDLE partition, uint64_t* length);
// Any disk or volume answers, from Windows XP on.
NTSTATUS GetDeviceLength(HANDLE device, uint64_t* length);
bool IsWriteProtected(HANDLE device);

// Where the driver cannot delete the table, it is given an empty one.
NTSTATUS DeletePartitionTable(HANDLE disk);

// Keeps other machines off a shared disk, if its driver can. Must not outlive the handle.
class [[nodiscard]] DiskReservation {
 public:
  explicit DiskReservation(HANDLE disk);
  DiskReservation(const DiskReservation&) = delete;
  DiskReservation& operator=(const DiskReservation&) = delete;
  ~DiskReservation();

 private:
  HANDLE disk_;
  ULONG release_code_ = 0;
};

}  // namespace engine
