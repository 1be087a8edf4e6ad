#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/handle.h"
#include "base/lock.h"
#include "sdk/foundation/marshal.h"
#include "sdk/storage/model/volume.h"

namespace storage {

// How many bytes an operation is to take from a drive.
struct SpannedDiskEntry {
  CDrive* drive = nullptr;
  uint64_t size = 0;
};
using SpannedDiskList = std::vector<SpannedDiskEntry>;

constexpr bool IsDriveLetter(wchar_t letter) {
  return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
}

// The storage library's way to dynamic disks, with one back end for each of the system's services.
//
// An operation may be called on any thread, mostly under the model lock, which it never takes
// itself. It may wait until the service has finished; while it waits for the end of a rebuild, a
// back end lets go of that lock. It records its failure as the last error:
// STATUS_INVALID_PARAMETER for a missing or unsuitable argument, STATUS_UNSUCCESSFUL when the
// service cannot be reached or fails, STATUS_NOT_IMPLEMENTED for what the back end cannot do, and
// STATUS_REQUEST_ABORTED when the user has cancelled. Only Refresh and GetDiskStatus change the
// model; after the others the caller refreshes it.
class CDynamicDiskHandler {
 public:
  CDynamicDiskHandler() = default;
  CDynamicDiskHandler(const CDynamicDiskHandler&) = delete;
  CDynamicDiskHandler& operator=(const CDynamicDiskHandler&) = delete;
  virtual ~CDynamicDiskHandler() = default;

  // Called when all disks are listed and one of them is dynamic. Of such a disk's volumes only the
  // hidden ones are on the volume list. Puts the dynamic volumes in the place of what the partition
  // tables gave, and adds the disks that the system does not show. False when the service cannot be
  // reached: the caller then lists the volumes that the dynamic disks have.
  virtual bool Refresh(DriveList& drives, VolumeList& volumes) = 0;

  virtual NTSTATUS ConvertToDynamic(CDrive* drive) = 0;
  virtual NTSTATUS ConvertToBasic(CDrive* drive) = 0;
  virtual NTSTATUS SetReadOnly(CDrive* drive) = 0;
  virtual NTSTATUS ClearReadOnly(CDrive* drive) = 0;
  virtual NTSTATUS SetOnline(CDrive* drive) = 0;
  // Sets the drive's flags. Called for every disk that is enumerated.
  virtual NTSTATUS GetDiskStatus(CDrive* drive) = 0;
  // Every drive must be dynamic and foreign.
  virtual NTSTATUS ImportForeignDisks(const DriveSelection& drives) = 0;

  // A volume that is created need not get the size asked for. The back end tells the size that
  // the service has given it, to the thread that asked.
  virtual NTSTATUS CreateSimpleVolume(CDrive* drive, uint64_t size) = 0;
  virtual NTSTATUS CreateStripedVolume(const DriveSelection& drives, uint64_t size) = 0;
  virtual NTSTATUS CreateMirroredVolume(CDrive* first, CDrive* second, uint64_t size) = 0;
  virtual NTSTATUS CreateSpannedVolume(const SpannedDiskList& disks, uint64_t total_size) = 0;
  virtual NTSTATUS CreateRaid5Volume(const DriveSelection& drives, uint64_t size_per_disk,
                                     uint64_t volume_size) = 0;

  virtual NTSTATUS AddMirror(CVolume* volume, CDrive* drive) = 0;
  virtual NTSTATUS RemoveMirror(CVolume* volume, CDrive* drive) = 0;
  // The letter is for the volume that is split off; 0 for none.
  virtual NTSTATUS BreakMirror(CVolume* volume, CDrive* drive, wchar_t letter) = 0;
  virtual NTSTATUS DeleteVolume(CVolume* volume) = 0;
  // A negative change shrinks. `disks` may be null.
  virtual NTSTATUS ResizeVolume(CVolume* volume, int64_t change, const SpannedDiskList* disks) = 0;

  virtual NTSTATUS Reactivate(CDrive* drive) = 0;
  virtual NTSTATUS VolumeClientOnlyOperation(CVolume* volume) = 0;
  virtual NTSTATUS AssignDriveLetter(CVolume* volume, wchar_t letter) = 0;
  virtual NTSTATUS RemoveMissingDisk(CDrive* drive) = 0;

  // The size of the volume that the last creation on this thread has made, which it forgets. 0 when
  // that creation failed or the size is not known.
  uint64_t TakeCreatedSize();

  // Opens a disk for queries by an NT path, a DOS path or the name of its folder of devices, such
  // as \Device\Harddisk2. Closes what `disk` held.
  static NTSTATUS OpenDisk(base::UniqueHandle* disk, basement::TextRef path);
  // The number is 0 after a failure.
  static NTSTATUS GetDiskNumber(uint32_t* number, basement::TextRef path);
  // Replaces a name that can be opened by its NT form and, if that is a link, by the link's target.
  static NTSTATUS GetCanonicalDiskName(basement::CUString* name);

 protected:
  // For the calling thread.
  void SetCreatedSize(uint64_t size);

 private:
  base::CriticalSection created_lock_;
  std::map<DWORD, uint64_t> created_sizes_;  // by thread
};

// While it lives, the interfaces that a back end has registered are valid on this thread. Only the
// outermost of nested scopes moves them.
class [[nodiscard]] CMarshalScope {
 public:
  explicit CMarshalScope(basement::CMarshal& marshal) : marshal_(marshal) {
    marshal_.UnmarshalAll();
    marshal_.IncrementDepth();
  }
  CMarshalScope(const CMarshalScope&) = delete;
  CMarshalScope& operator=(const CMarshalScope&) = delete;
  ~CMarshalScope() {
    marshal_.DecrementDepth();
    marshal_.MarshalAll();
  }

 private:
  basement::CMarshal& marshal_;
};

}  // namespace storage
