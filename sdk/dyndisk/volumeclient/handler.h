#pragma once

#include <memory>
#include <optional>

#include "base/lock.h"
#include "sdk/dyndisk/volumeclient/outcomes.h"
#include "sdk/dyndisk/volumeclient/volume_client.h"
#include "sdk/storage/model/dynamic_disk_handler.h"

namespace storage {

// The dynamic-disk back end of the systems before Windows 5.2. An operation starts a task of the
// logical disk manager and waits a few seconds for its end. When they pass, it succeeds only if the
// service's objects show the result: a task may go on for hours, filling a mirror or the parity.
// The creation of a mirrored volume waits for that too, until it is cancelled or the service has
// said nothing of its task for two minutes. The service is given two minutes for the calls of a
// refresh or an operation, and two more after each answer while a new mirror is waited for; a call
// that is still pending then is cancelled, and has failed.
class CVolumeClientDynDiskHandler final : public CDynamicDiskHandler, public basement::CMarshal {
 public:
  // The service is asked without the model's lock, which this thread may hold: the library's
  // writers' lock, which comes before it, keeps what the caller points to as it is meanwhile. The
  // handler's own lock is never taken with the model's held while the service is asked. Null for
  // none.
  explicit CVolumeClientDynDiskHandler(base::CriticalSection* model_lock = nullptr);
  ~CVolumeClientDynDiskHandler() override;

  bool Refresh(DriveList& drives, VolumeList& volumes) override;

  NTSTATUS ConvertToDynamic(CDrive* drive) override;
  NTSTATUS ConvertToBasic(CDrive* drive) override;
  NTSTATUS SetReadOnly(CDrive*) override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS ClearReadOnly(CDrive*) override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS SetOnline(CDrive* drive) override { return Reactivate(drive); }
  // Answers from what the service last reported, and succeeds for a disk that it does not know.
  NTSTATUS GetDiskStatus(CDrive* drive) override;
  NTSTATUS ImportForeignDisks(const DriveSelection& drives) override;

  // Sizes are rounded up to whole MiB. Mirrors and RAID-5 need a server edition of Windows.
  NTSTATUS CreateSimpleVolume(CDrive* drive, uint64_t size) override;
  NTSTATUS CreateStripedVolume(const DriveSelection& drives, uint64_t size) override;
  NTSTATUS CreateMirroredVolume(CDrive* first, CDrive* second, uint64_t size) override;
  NTSTATUS CreateSpannedVolume(const SpannedDiskList& disks, uint64_t total_size) override;
  NTSTATUS CreateRaid5Volume(const DriveSelection& drives, uint64_t size_per_disk,
                             uint64_t volume_size) override;

  NTSTATUS AddMirror(CVolume* volume, CDrive* drive) override;
  NTSTATUS RemoveMirror(CVolume* volume, CDrive* drive) override;
  NTSTATUS BreakMirror(CVolume* volume, CDrive* drive, wchar_t letter) override;
  NTSTATUS DeleteVolume(CVolume* volume) override;
  // Only grows, by exactly what the disks give.
  NTSTATUS ResizeVolume(CVolume* volume, int64_t change, const SpannedDiskList* disks) override;

  NTSTATUS Reactivate(CDrive* drive) override;
  NTSTATUS VolumeClientOnlyOperation(CVolume* volume) override;
  NTSTATUS AssignDriveLetter(CVolume* volume, wchar_t letter) override;
  NTSTATUS RemoveMissingDisk(CDrive* drive) override;

 private:
  using Outcome = volumeclient::outcome::Check;

  // Does nothing once there is a client, connected or not.
  void Connect();
  void RegisterInterfaces();

  // Runs an operation that needs the service, alone and with the interfaces valid on this thread.
  template <typename Operation>
  NTSTATUS Connected(Operation operation);
  // Makes the cache current and forgets the end of earlier tasks.
  NTSTATUS BeginTask();
  // These wait for a task, if `started` is S_OK, and tell what has become of it.
  HRESULT Await(HRESULT started, const Outcome& outcome);
  HRESULT AwaitConversion(HRESULT started, const Outcome& outcome);
  HRESULT AwaitMirror(HRESULT started, const Outcome& outcome);
  // Waits up to the time-out for the outcome, which a signal need not bring.
  HRESULT Settle(DWORD timeout, const Outcome& outcome);
  HRESULT Confirm(const Outcome& outcome);

  template <typename Operation>
  NTSTATUS RunOnDisk(const CDrive& drive, Operation operation, int line = __builtin_LINE());
  NTSTATUS Convert(CDrive* drive, bool to_dynamic);
  template <typename Operation>
  NTSTATUS RunOnVolume(const CVolume* volume, Operation operation);
  template <typename Operation>
  NTSTATUS RunOnMirror(const CVolume* volume, const CDrive* drive, Operation operation);
  template <typename Operation>
  NTSTATUS CreateOn(const DriveSelection& drives, uint64_t size, Operation create,
                    int line = __builtin_LINE());

  // These two record an error when the service does not know the object.
  std::optional<volumeclient::CDisk> FindDisk(const CDrive& drive) const;
  std::optional<volumeclient::CVolume> FindVolume(const CVolume& volume) const;

  base::CriticalSection* const model_lock_;
  base::CriticalSection lock_;
  std::optional<base::Event> task_event_;
  std::unique_ptr<volumeclient::CVolumeClient> client_;
};

// Rounds up, but not beyond the free bytes of the disk if one is given.
uint64_t RoundSizeToMiB(uint64_t size, const volumeclient::CDisk* disk = nullptr);

}  // namespace storage
