// The interface of the storage library. GetStorage, in storage_member.h, gives the object.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/foundation/interface_base.h"
#include "sdk/storage/library/operations/fmifs_reports.h"
#include "sdk/storage/model/dynamic_disk_handler.h"
#include "sdk/storage/model/volume.h"

namespace script {
class CScriptReport;
}

namespace storage {

// Which devices an enumeration visits. kAll counts only when it stands alone.
enum class DeviceClass : uint16_t { kAll = 1, kDisks = 2, kCdDvdDrives = 4, kFloppyDrives = 8 };
template <>
inline constexpr bool kIsFlag<DeviceClass> = true;
using DeviceClasses = Flags<DeviceClass>;

// What a look-up compares its text with, whatever the case.
enum class NameKind : uint32_t { kName = 1, kLabel = 2, kModel = 3 };

struct FormatOptions {
  FileSystemKind file_system = FileSystemKind::kNtfs;
  uint32_t cluster_size = 0;   // 0 leaves it to the file system
  basement::CUString label{};  // "Volume" when it is empty
  bool quick = false;
  bool compress = false;
};

struct CheckDiskOptions {
  bool fix = false;
  bool verbose = false;
  bool only_if_dirty = false;
  bool scan_surface = false;
};

class CStorageParameter : public basement::CInterfaceParameter {
 public:
  CStorageParameter() : CInterfaceParameter(basement::kStorageInterface) {}
};

// There is one model in the process, which all storage objects share. Its objects stay where they
// are for as long as they describe the same drive, region or volume. One that a refresh finds gone
// is cut off from the model, but lives on until CollectGarbage. Whoever walks the model while
// another thread may refresh it holds the model lock, and takes no other lock of the library
// meanwhile but to run an operation.
class CStorage : public basement::CInterfaceBaseImpl {
 public:
  class CStorageMember;

  explicit CStorage(basement::InterfaceType type);

  bool IsInitialized() const { return initialized_; }

  // The report of the operations that were traced. It is on at first.
  NTSTATUS EnableReport(bool on) override;
  NTSTATUS ClearReport() override;
  virtual NTSTATUS Report(script::CScriptReport* report, bool clear);

  // No class at all stands for all of them.
  virtual NTSTATUS SetDeviceClassMask(DeviceClasses classes) = 0;
  DeviceClasses GetDeviceClassMask() const { return device_classes_; }

  // A thread may take the lock again. Both answer true.
  virtual bool LockModel() = 0;
  virtual bool UnlockModel() = 0;

  // Both build or refresh the model and give its own list. The classes, unless there are none,
  // become the mask. With `collect` they end with CollectGarbage. While another thread changes the
  // model, they leave it as it was.
  virtual const DriveList& GetDrives(bool collect, DeviceClasses classes) = 0;
  virtual const VolumeList& GetVolumes(bool collect, DeviceClasses classes) = 0;

  // Empties the lists and fills them with new objects. Always succeeds: when the user cancels or
  // memory runs out, the lists hold what was found until then and the last error tells why.
  virtual NTSTATUS Enumerate(DriveList& drives, VolumeList& volumes) = 0;

  // Brings the model up to date and collects the garbage. Always succeeds. While another thread
  // changes the model, it leaves the model as it was, and that thread lists the devices at its end.
  virtual NTSTATUS Refresh() = 0;
  // The same after the system has looked for new disks. False when it could not.
  virtual bool Rescan() = 0;
  // Does nothing while another thread changes the model, or waits for its turn to, either of which
  // may still point to the garbage.
  virtual void CollectGarbage() = 0;
  // Has the system look for new devices of every kind.
  virtual NTSTATUS RescanAllDevices() = 0;

  // The look-ups give the first match, or null. They build the model if it is empty, but do not
  // refresh it.
  virtual CVolume* FindVolumeByName(const basement::CUString& text, NameKind kind) = 0;
  // A lower-case letter finds the upper-case one too.
  virtual CVolume* FindVolumeByLetter(wchar_t letter) = 0;
  // Finds disks only.
  virtual CDrive* FindDriveByNumber(uint32_t disk_number) = 0;
  virtual CDrive* FindDriveByName(const basement::CUString& text, NameKind kind) = 0;
  virtual CRegion* FindRegionByOffset(uint32_t disk_number, uint64_t start) = 0;
  virtual CRegion* FindRegionByDriveName(const basement::CUString& text, NameKind kind,
                                         uint64_t start) = 0;

  // Whether the drive's one volume, or else its one region, covers all of it.
  virtual bool IsSuperfloppy(const CDrive* drive) const = 0;

  // Reads a volume's sizes, path and letter again.
  virtual NTSTATUS RequeryVolume(CVolume* volume) = 0;
  // Sets the drive's alignment to what its partitions suggest.
  virtual void CheckPartitionAlignment(CDrive* drive) = 0;

  // The operations that follow forget the last error and a cancellation when they begin, and record
  // their failure. Those that change a disk wait for the system to notice, and refresh the model.

  // Whole disks. Each of these loses all partitions.

  // Both bring the disk online. A GPT disk gets a reserved partition, and needs Server 2003.
  virtual NTSTATUS InitializeBasicDisk(CDrive* drive) = 0;
  virtual NTSTATUS InitializeGptDisk(CDrive* drive) = 0;
  // Zeroes the tables and both ends of every volume, and initialises the disk as what it was. The
  // drive's regions and volumes are deleted. With the flag, a superfloppy is only zeroed.
  virtual NTSTATUS ClearDrive(CDrive* drive, bool create_superfloppy) = 0;

  // Partitions of basic disks

  // Initialises a disk that has no partition first. The type and the alignment are for MBR disks,
  // where a start in the extended partition makes a logical one; type 0 is PARTITION_IFS. A start
  // on a boot record moves behind it. `created` may be null, and gets null for an extended
  // partition. A letter that cannot be assigned is no failure.
  virtual NTSTATUS CreatePartition(CDrive* drive, uint64_t start, uint64_t size, uint8_t type,
                                   AlignmentKind alignment, wchar_t letter, CVolume** created) = 0;
  virtual NTSTATUS CreatePartitionInRegion(CRegion* region, uint64_t size, uint8_t type,
                                           AlignmentKind alignment, wchar_t letter,
                                           CVolume** created) = 0;
  // An extended partition takes its logical ones with it. `freed` may be null, and gets the
  // unallocated region that is there afterwards, if any.
  virtual NTSTATUS DeletePartition(CRegion* region, CRegion** freed) = 0;
  // The file system keeps its size.
  virtual NTSTATUS GrowPartition(CVolume* volume, uint64_t bytes) = 0;
  // A disk has one active partition at most. One without boot code gets ours.
  virtual NTSTATUS SetPartitionActive(CVolume* volume, bool active) = 0;
  virtual NTSTATUS NotImplemented() = 0;

  // Rounds the start and the end up to the alignment, and the end down again where it would reach
  // into something else. Fails when nothing is left.
  virtual NTSTATUS ComputePartitionPlacement(const CDrive* drive, uint64_t* start, uint64_t* size,
                                             AlignmentKind alignment) = 0;
  // Whether the size is the volume's, but for the alignment of a partition's end.
  virtual bool MatchesAlignedSize(const CVolume* volume, uint64_t size) = 0;

  // Sectors

  // Overwrites the first of the three that is not null. Its volumes are dismounted. A volume whose
  // file system cannot be taken from it (before XP: no lock; from XP on: no dismount) is not
  // written, and the fill fails.
  virtual NTSTATUS FillDiskSectors(CDrive* drive, CVolume* volume, CRegion* region,
                                   uint8_t value) = 0;
  // Those of the disks that have a gap. The status is that of the last one.
  virtual NTSTATUS GetDiskSignatures(std::vector<uint32_t>* signatures) = 0;

  // File systems. Without a callback, progress and output are posted as status messages.

  virtual NTSTATUS Format(CVolume* volume, const FormatOptions& options,
                          FmifsCallback* callback) = 0;
  virtual NTSTATUS CheckDisk(CVolume* volume, const CheckDiskOptions& options,
                             FmifsCallback* callback) = 0;
  virtual NTSTATUS SetVolumeLabel(CVolume* volume, const basement::CUString& label) = 0;

  // Network drives. A missing user or password, unlike an empty one, is that of the process.

  virtual NTSTATUS MapNetworkDrive(const basement::CUString& remote_name,
                                   const basement::CUString& local_name,
                                   const basement::CUString& user,
                                   const basement::CUString& password) = 0;
  // Even if files are open.
  virtual NTSTATUS DisconnectNetworkDrive(const basement::CUString& name) = 0;

  // Drive letters

  // The letters from A to Z that lead nowhere.
  virtual void FreeDriveLetters(std::vector<wchar_t>* letters) = 0;
  // The first of them from C on, or 0.
  virtual wchar_t FirstFreeDriveLetter() = 0;
  // The system volume keeps its letter.
  virtual NTSTATUS AssignDriveLetter(CVolume* volume, wchar_t letter) = 0;

  // Dynamic disks. These are the operations of CDynamicDiskHandler, followed by a refresh; without
  // a handler they are STATUS_UNSUCCESSFUL. A new volume gets the letter, unless that is 0, and
  // goes to `created`, which may be null.

  virtual bool HasDynamicDiskHandler() const = 0;
  virtual bool IsVdsAvailable() const = 0;

  virtual NTSTATUS InitializeDynamicDisk(CDrive* drive) = 0;
  virtual NTSTATUS ConvertToBasicDisk(CDrive* drive) = 0;
  virtual NTSTATUS ImportDynamicDisks(const DriveSelection& drives) = 0;
  virtual NTSTATUS ReactivateDisk(CDrive* drive) = 0;
  virtual NTSTATUS RemoveMissingDisk(CDrive* drive) = 0;

  virtual NTSTATUS CreateSimpleVolume(CDrive* drive, uint64_t size, wchar_t letter,
                                      CVolume** created) = 0;
  virtual NTSTATUS CreateStripedVolume(const DriveSelection& drives, uint64_t size, wchar_t letter,
                                       CVolume** created) = 0;
  virtual NTSTATUS CreateMirroredVolume(CDrive* first, CDrive* second, uint64_t size,
                                        wchar_t letter, CVolume** created) = 0;
  virtual NTSTATUS CreateSpannedVolume(const SpannedDiskList& disks, uint64_t total_size,
                                       wchar_t letter, CVolume** created) = 0;
  virtual NTSTATUS CreateRaid5Volume(const DriveSelection& drives, uint64_t size_per_disk,
                                     uint64_t volume_size, wchar_t letter, CVolume** created) = 0;

  virtual NTSTATUS AddMirror(CVolume* volume, CDrive* drive, CVolume** created) = 0;
  virtual NTSTATUS RemoveMirror(CVolume* volume, CDrive* drive) = 0;
  virtual NTSTATUS SplitMirror(CVolume* volume, CDrive* drive, wchar_t letter) = 0;
  virtual NTSTATUS DeleteVolume(CVolume* volume) = 0;
  virtual NTSTATUS GrowVolume(CVolume* volume, int64_t bytes, const SpannedDiskList* disks) = 0;
  virtual NTSTATUS VolumeClientOnlyOperation(CVolume* volume) = 0;

 protected:
  DeviceClasses device_classes_ = DeviceClass::kAll;
  bool initialized_ = false;
};

// Holds the model lock.
class [[nodiscard]] ModelLock {
 public:
  explicit ModelLock(CStorage& storage) : storage_(storage) { storage_.LockModel(); }
  ModelLock(const ModelLock&) = delete;
  ModelLock& operator=(const ModelLock&) = delete;
  ~ModelLock() { storage_.UnlockModel(); }

 private:
  CStorage& storage_;
};

}  // namespace storage
