#pragma once

#include <functional>
#include <optional>

#include "sdk/dyndisk/call_deadline.h"
#include "sdk/dyndisk/vds/look_ups.h"
#include "sdk/dyndisk/vds/rebuild_watch.h"
#include "sdk/storage/model/dynamic_disk_handler.h"

namespace storage {

// The dynamic-disk back end of Windows 5.2 and later, over the Virtual Disk Service. The service is
// given two minutes to start and become ready, counted from the first call, and then two minutes
// for each operation, and two more each time that the progress of the operation waited for is seen
// to have moved; a call that is still pending then is cancelled and has failed, and the service is
// started again by the next operation. Those that start a rebuild (a new mirror, a new
// plex, a new RAID-5 volume) also wait for its end, until the user cancels, or until its progress
// has not moved for two minutes; they have succeeded either way.
class CVDSDynDiskHandler final : public CDynamicDiskHandler, public basement::CMarshal {
 public:
  // The service is asked, and a rebuild waited for, without the model's lock, which this thread may
  // hold: the library's writers' lock, which comes before it, keeps what the caller points to as it
  // is meanwhile. The handler's own lock is never taken with the model's held. Null for none.
  explicit CVDSDynDiskHandler(base::CriticalSection* model_lock = nullptr);
  ~CVDSDynDiskHandler() override;

  // Lets go of a service that fails, so that the next operation starts it again.
  bool Refresh(DriveList& drives, VolumeList& volumes) override;

  NTSTATUS ConvertToDynamic(CDrive* drive) override;
  NTSTATUS ConvertToBasic(CDrive* drive) override;
  NTSTATUS SetReadOnly(CDrive* drive) override;
  NTSTATUS ClearReadOnly(CDrive* drive) override;
  NTSTATUS SetOnline(CDrive* drive) override;
  NTSTATUS GetDiskStatus(CDrive* drive) override;
  // The disks must be of one pack.
  NTSTATUS ImportForeignDisks(const DriveSelection& drives) override;

  // But for a spanned volume, sizes are rounded with AlignVolumeSize.
  NTSTATUS CreateSimpleVolume(CDrive* drive, uint64_t size) override;
  NTSTATUS CreateStripedVolume(const DriveSelection& drives, uint64_t size) override;
  NTSTATUS CreateMirroredVolume(CDrive* first, CDrive* second, uint64_t size) override;
  NTSTATUS CreateSpannedVolume(const SpannedDiskList& disks, uint64_t total_size) override;
  NTSTATUS CreateRaid5Volume(const DriveSelection& drives, uint64_t size_per_disk,
                             uint64_t volume_size) override;

  NTSTATUS AddMirror(CVolume* volume, CDrive* drive) override;
  NTSTATUS RemoveMirror(CVolume* volume, CDrive* drive) override;
  // A letter that cannot be given is recorded as the last error, but the mirror has been split.
  NTSTATUS BreakMirror(CVolume* volume, CDrive* drive, wchar_t letter) override;
  NTSTATUS DeleteVolume(CVolume* volume) override;
  // Grows by what the disks give, or shrinks by the change.
  NTSTATUS ResizeVolume(CVolume* volume, int64_t change, const SpannedDiskList* disks) override;

  // Recovers the disk's whole pack.
  NTSTATUS Reactivate(CDrive* drive) override;
  NTSTATUS VolumeClientOnlyOperation(CVolume* volume) override;
  NTSTATUS AssignDriveLetter(CVolume* volume, wchar_t letter) override;
  NTSTATUS RemoveMissingDisk(CDrive* drive) override;

 private:
  using Operation = std::function<NTSTATUS()>;
  using DiskOperation = std::function<NTSTATUS(vds::IVdsDisk&, const VDS_DISK_PROP&)>;
  using VolumeOperation = std::function<NTSTATUS(vds::IVdsVolume&)>;
  // Starts a rebuild, and names the volume that is rebuilt when the service has named it.
  using RebuildOperation = std::function<NTSTATUS(GUID* rebuilt)>;
  using PlexMethod = HRESULT (WINAPI vds::IVdsVolume::*)(GUID, vds::IVdsAsync**);

  // The members of a volume to be, and the pack of the last of them.
  struct Members {
    std::vector<VDS_INPUT_DISK> disks;
    ComPtr<vds::IVdsPack> pack;
  };

  // Bounds the calls into the service while it lives. The steps of the handler set its time.
  class [[nodiscard]] BoundCalls {
   public:
    explicit BoundCalls(CVDSDynDiskHandler& handler) : handler_(handler) {
      handler_.deadline_ = &deadline_;
    }
    BoundCalls(const BoundCalls&) = delete;
    BoundCalls& operator=(const BoundCalls&) = delete;
    ~BoundCalls() { handler_.deadline_ = nullptr; }

    bool Expired() const { return deadline_.Expired(); }

   private:
    CVDSDynDiskHandler& handler_;
    vds::CallDeadline deadline_;
  };

  // Gives the calls that follow until this tick, under the BoundCalls in force.
  void SetDeadline(DWORD deadline);
  // Does not wait until the service is ready.
  HRESULT StartService();
  // Starts the service, or refreshes it when it runs and that is asked for. Only S_OK means that it
  // can be used.
  HRESULT LoadService(bool refresh = true);
  HRESULT RefreshService();
  // Gives `otherwise` when the service is ready.
  HRESULT WaitUntilReady(HRESULT otherwise = S_OK);
  // Follows a change of a disk.
  void Settle();
  void ReleaseService();

  // Runs an operation alone, without the model's lock, and with the service's interface valid on
  // this thread. A rebuild that it has started is waited for afterwards, with the handler's lock
  // let go too.
  NTSTATUS InScope(const Operation& operation);
  // The same, once the service is loaded.
  NTSTATUS WithService(const Operation& operation, bool refresh = true);
  // Runs an operation that starts a rebuild and, if it succeeds, has the end of that waited for.
  NTSTATUS WithRebuild(const RebuildOperation& operation);

  // These record an error when the service does not know the object.
  std::optional<vds::Disk> FindDisk(const CDrive& drive, int line = __builtin_LINE());
  std::optional<vds::Disk> FindDiskInPack(const CDrive& drive, int line = __builtin_LINE());
  NTSTATUS OnDisk(const CDrive& drive, const DiskOperation& operation);
  NTSTATUS OnVolume(const CVolume& volume, const VolumeOperation& operation);
  NTSTATUS FindMembers(const SpannedDiskList& entries, Members* members);

  NTSTATUS Convert(const CDrive* drive, bool to_dynamic);
  NTSTATUS Migrate(vds::IVdsPack& source, std::vector<GUID> disks, bool to_dynamic);
  NTSTATUS ChangeDisk(const CDrive* drive, const DiskOperation& change);
  NTSTATUS ChangeReadOnly(const CDrive* drive, bool read_only);

  NTSTATUS ChangeVolume(const CVolume* volume, const VolumeOperation& change);
  NTSTATUS CreateOn(const SpannedDiskList& entries, VDS_VOLUME_TYPE type);
  // Tells the new volume's size, and has the rebuild of a mirror or of a RAID-5 volume waited for.
  NTSTATUS Create(vds::IVdsPack& pack, VDS_VOLUME_TYPE type,
                  const std::vector<VDS_INPUT_DISK>& members);
  NTSTATUS TakePlex(const CVolume* volume, const CDrive* drive, PlexMethod take, wchar_t letter);

  base::CriticalSection* const model_lock_;
  base::CriticalSection lock_;
  ComPtr<vds::IVdsServiceLoader> loader_;
  ComPtr<vds::IVdsService> service_;
  // The rebuild that the running operation has started, if it is to be waited for.
  std::unique_ptr<vds::RebuildWatch> rebuild_;
  // What the look-ups of one enumeration have learnt.
  vds::DiskNumbers numbers_;
  // The bound of the calls that this handler's thread makes now; null between operations.
  vds::CallDeadline* deadline_ = nullptr;
  // When the time for the start of the service runs out, and whether it has been ready since.
  DWORD start_deadline_ = 0;
  bool ready_ = false;
};

// Rounds up to the drive's alignment; on Vista an aligned size grows by a unit too. When the disk
// has less free space than that, the size asked for or the free space holds, whichever is smaller.
// Either of the two may be null.
uint64_t AlignVolumeSize(uint64_t size, const CDrive* drive, vds::IVdsDisk* disk);

}  // namespace storage
