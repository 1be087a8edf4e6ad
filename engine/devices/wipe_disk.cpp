#include "engine/devices/wipe_disk.h"

#include "engine/devices/device_list.h"
#include "engine/io/disk.h"
#include "engine/io/open.h"
#include "engine/paths.h"
#include "engine/pattern_writer.h"

namespace engine {
namespace {

Result OverwriteDisk(CEraseContext& context) {
  base::UniqueHandle disk;
  DiskSize size;
  NTSTATUS status = OpenDisk(&disk, context.current_path);
  if (NT_SUCCESS(status)) status = GetDiskSize(disk.get(), &size);
  if (!NT_SUCCESS(status)) return context.Finish(kOpenFailed, status);
  context.bytes_total = size.bytes;
  context.items_total = size.sectors;
  context.items_done = size.sector_size;

  const DiskReservation reservation{disk.get()};
  // This makes the system let go of the volumes. The passes destroy the table in any case.
  DeletePartitionTable(disk.get());
  return WritePasses(context, disk.get(), /*allow_large_buffer=*/true);
}

// In the disk's sectors, or in the usual ones when it does not tell them.
DiskSize SizeOfRange(HANDLE disk, uint64_t length) {
  DiskSize size;
  const bool known = NT_SUCCESS(GetDiskSize(disk, &size)) && size.sector_size != 0;
  const uint32_t sector_size = known ? size.sector_size : 0;
  return {length, length / (known ? sector_size : kDefaultSectorSize), sector_size};
}

void CountSectors(CEraseContext& context, HANDLE disk, uint64_t length) {
  const DiskSize size = SizeOfRange(disk, length);
  context.items_total = size.sectors;
  if (size.sector_size != 0) context.items_done = size.sector_size;
}

}  // namespace

NTSTATUS MeasureDisk(const wchar_t* path, DiskSize* size) {
  if (!path || !size) return STATUS_INVALID_PARAMETER;
  base::UniqueHandle disk;
  RETURN_IF_FAILED(OpenDisk(&disk, WithoutTrailingBackslash(path)));
  return GetDiskSize(disk.get(), size);
}

NTSTATUS MeasureRange(const wchar_t* disk_path, uint64_t length, DiskSize* size) {
  if (!disk_path || !size) return STATUS_INVALID_PARAMETER;
  base::UniqueHandle disk;
  RETURN_IF_FAILED(OpenDisk(&disk, WithoutTrailingBackslash(disk_path)));
  *size = SizeOfRange(disk.get(), length);
  return STATUS_SUCCESS;
}

Result WipeDisk(CEraseContext& context, const wchar_t* path, EraseProgressCallback callback,
                void* user_data, bool keep_counters) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(BeginWipe(context, {Operation::kWipeDisk, callback, user_data}, path,
                               keep_counters, WorkBuffers::kSmallAndLarge));
    const Result result = OverwriteDisk(context);
    context.ReportProgress(STATUS_SUCCESS, true);
    return result;
  });
}

Result WipeDiskList(CEraseContext& context, const kvsdk::array* disks,
                    EraseProgressCallback callback, void* user_data) {
  const auto wipe = [&](const wchar_t* path, bool* /*go_on*/) {
    return WipeDisk(context, path, callback, user_data, /*keep_counters=*/true);
  };
  return WipeEachDevice(context, disks, Operation::kWipeDisk,
                        {Operation::kWipeVolume, callback, user_data}, wipe);
}

Result WipeRange(CEraseContext& context, const wchar_t* disk_path, uint64_t start, uint64_t length,
                 EraseProgressCallback callback, void* user_data, bool keep_counters) {
  return RunEntryPoint(context, [&] {
    RETURN_UNLESS_OK(BeginWipe(context, {Operation::kWipeRange, callback, user_data}, disk_path,
                               keep_counters, WorkBuffers::kSmallAndLarge));
    base::UniqueHandle disk;
    if (const NTSTATUS status = OpenDisk(&disk, context.current_path); !NT_SUCCESS(status)) {
      return context.Finish(kOpenFailed, status);
    }
    const DiskReservation reservation{disk.get()};
    if (!keep_counters) CountSectors(context, disk.get(), length);
    context.bytes_total = length;
    return WritePasses(context, disk.get(), /*allow_large_buffer=*/true, start);
  });
}

}  // namespace engine
