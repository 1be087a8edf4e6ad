#include "engine/devices/wipe_volume.h"

#include <utility>

#include "base/scope_exit.h"
#include "engine/devices/device_list.h"
#include "engine/io/disk.h"
#include "engine/io/open.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"
#include "engine/paths.h"
#include "engine/pattern_writer.h"
#include "engine/result.h"

namespace engine {
namespace {

uint32_t SectorSizeOf(HANDLE volume) {
  uint32_t sectors_per_cluster = 0;
  uint32_t sector_size = 0;
  const NTSTATUS status = GetSectorGeometry(volume, &sectors_per_cluster, &sector_size);
  return NT_SUCCESS(status) ? sector_size : kDefaultSectorSize;
}

// The file system is asked last, as it does not know the sectors behind its last cluster.
NTSTATUS MeasureBytes(HANDLE volume, uint64_t* size) {
  if (NT_SUCCESS(GetPartitionLength(volume, size)) && *size != 0) return STATUS_SUCCESS;
  if (NT_SUCCESS(GetDeviceLength(volume, size)) && *size != 0) return STATUS_SUCCESS;

  uint64_t clusters = 0;
  RETURN_IF_FAILED(GetClusterCounts(volume, &clusters, nullptr));
  uint32_t cluster_size = 0;
  RETURN_IF_FAILED(GetClusterSize(volume, &cluster_size));
  uint64_t data_offset = 0;
  RETURN_IF_FAILED(GetFatDataOffset(volume, &data_offset));
  *size = data_offset + clusters * cluster_size;
  return clusters != 0 ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME;
}

Result OverwriteVolume(CEraseContext& context, HANDLE volume, bool lock, bool force,
                       bool keep_counters) {
  const uint32_t sector_size = SectorSizeOf(volume);
  if (const NTSTATUS status = MeasureBytes(volume, &context.bytes_total); !NT_SUCCESS(status)) {
    return context.Finish(kOpenFailed, status);
  }
  // The flushes before and after the passes count as theirs do: a failed one is the result.
  FirstFailure flush_failure;
  flush_failure.Note(FlushVolume(volume));
  // A volume without a file system refuses this, and does not need it.
  SyncFsControl(volume, nullptr, FSCTL_ALLOW_EXTENDED_DASD_IO);

  bool is_locked = false;
  const NTSTATUS lock_status =
      lock ? context.LockVolumeWithRetry(volume, &is_locked) : STATUS_SUCCESS;
  if (!NT_SUCCESS(lock_status) && !force) {
    context.ReportProgress(lock_status);
    return context.Finish(kLockRefused, lock_status);
  }
  bool is_written = false;
  bool is_flushed = false;
  const base::ScopeExit release{[&] {
    if (!is_flushed) SyncFlush(volume);
    if (is_locked && is_written) DismountVolume(volume);
    if (lock && NT_SUCCESS(lock_status)) UnlockVolume(volume);
  }};

  if (!keep_counters) context.items_total = context.bytes_total / sector_size;
  context.items_done = sector_size;
  // The question about the lock may have been open for long, and the caller have thought again.
  if (lock && !context.ReportProgress()) return context.Finish(kStopped, STATUS_SUCCESS);
  is_written = true;
  const Result result = WritePasses(context, volume, /*allow_large_buffer=*/true);
  is_flushed = true;
  flush_failure.Note(FlushVolume(volume));
  // The file system would keep what it read before the lock, and could write it back.
  if (std::exchange(is_locked, false)) flush_failure.Note(DismountVolume(volume));
  if (result != kOk || !flush_failure) return result;
  context.ReportProgress(flush_failure.status());
  return context.Finish(kFailed, flush_failure.status());
}

}  // namespace

NTSTATUS MeasureVolume(const wchar_t* path, DiskSize* size) {
  if (!path || !size) return STATUS_INVALID_PARAMETER;
  base::UniqueHandle volume;
  RETURN_IF_FAILED(OpenVolume(&volume, WithoutTrailingBackslash(path)));
  RETURN_IF_FAILED(MeasureBytes(volume.get(), &size->bytes));
  size->sector_size = SectorSizeOf(volume.get());
  size->sectors = size->bytes / size->sector_size;
  return STATUS_SUCCESS;
}

Result WipeVolume(CEraseContext& context, const wchar_t* path, bool lock,
                  EraseProgressCallback callback, void* user_data, bool force, bool keep_counters) {
  return RunEntryPoint(context, [&] {
    const Operation operation = keep_counters ? context.operation : Operation::kWipeVolume;
    RETURN_UNLESS_OK(BeginWipe(context, {operation, callback, user_data}, path, keep_counters,
                               WorkBuffers::kSmallAndLarge));
    base::UniqueHandle volume;
    if (const NTSTATUS status = OpenVolume(&volume, context.current_path); !NT_SUCCESS(status)) {
      return context.Finish(kOpenFailed, status);
    }
    return OverwriteVolume(context, volume.get(), lock, force, keep_counters);
  });
}

Result WipeVolumeList(CEraseContext& context, const kvsdk::array* volumes, bool lock,
                      EraseProgressCallback callback, void* user_data, bool force) {
  const auto wipe = [&](const wchar_t* path, bool* go_on) {
    const Result result =
        WipeVolume(context, path, lock, callback, user_data, force, /*keep_counters=*/true);
    if (result != kOk) {
      *go_on = context.ReportProgress(static_cast<NTSTATUS>(context.GetLastWin32Error()), true);
    }
    return result;
  };
  return WipeEachDevice(context, volumes, Operation::kWipeVolume,
                        {Operation::kWipeVolume, callback, user_data}, wipe);
}

}  // namespace engine
