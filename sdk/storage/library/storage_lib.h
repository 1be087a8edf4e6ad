#pragma once

#include "sdk/storage/library/operations/layout_editing.h"
#include "sdk/storage/library/storage.h"
#include "sdk/storage/model/drive_layout.h"
#include "sdk/storage/native/native_device.h"
#include "sdk/storage/native/storage_codes.h"
#include "sdk/storage/query/query_buffer.h"

namespace storage {

inline constexpr auto kStorageErrors = ErrorsOf(SourceFile::kStorageOperations);

// Reads the disk's layout as it is now: STATUS_SUCCESS only when neither its table nor any of its
// partitions lies in the range, nor, within the disk manager's partition, any volume that the
// dynamic-disk handler tells of now. The model may be older than the disk.
NTSTATUS CheckRangeIsFree(const CDrive& drive, const ByteRange& range);
// The same for a disk that the model saw without partitions: STATUS_SUCCESS only when its table,
// if it has one, still lists none.
NTSTATUS CheckDriveHasNoPartitions(const CDrive& drive);

// The storage of this computer. It is initialised as soon as it exists.
class CStorageLib : public CStorage {
 public:
  class CSMember;

  CStorageLib();
  ~CStorageLib() override;

  // Reads the settings of the process, and may be called again. The parameter may be null.
  NTSTATUS Initialize(const basement::CInterfaceParameter* parameter) override;
  // Releases nothing: the model stays.
  NTSTATUS Deinitialize() override;
  void Receive(uint32_t value) override { ReceiveValue(value); }
  void ReceiveValue(uint32_t /*value*/) {}

  NTSTATUS SetDeviceClassMask(DeviceClasses classes) override;
  bool LockModel() override;
  bool UnlockModel() override;

  const DriveList& GetDrives(bool collect, DeviceClasses classes) override;
  const VolumeList& GetVolumes(bool collect, DeviceClasses classes) override;
  NTSTATUS Enumerate(DriveList& drives, VolumeList& volumes) override;
  NTSTATUS Refresh() override;
  bool Rescan() override;
  void CollectGarbage() override;
  NTSTATUS RescanAllDevices() override;

  CVolume* FindVolumeByName(const basement::CUString& text, NameKind kind) override;
  CVolume* FindVolumeByLetter(wchar_t letter) override;
  CDrive* FindDriveByNumber(uint32_t disk_number) override;
  CDrive* FindDriveByName(const basement::CUString& text, NameKind kind) override;
  CRegion* FindRegionByOffset(uint32_t disk_number, uint64_t start) override;
  CRegion* FindRegionByDriveName(const basement::CUString& text, NameKind kind,
                                 uint64_t start) override;
  bool IsSuperfloppy(const CDrive* drive) const override;

  NTSTATUS RequeryVolume(CVolume* volume) override;
  void CheckPartitionAlignment(CDrive* drive) override;

  NTSTATUS InitializeBasicDisk(CDrive* drive) override;
  NTSTATUS InitializeGptDisk(CDrive* drive) override;
  NTSTATUS ClearDrive(CDrive* drive, bool create_superfloppy) override;

  NTSTATUS CreatePartition(CDrive* drive, uint64_t start, uint64_t size, uint8_t type,
                           AlignmentKind alignment, wchar_t letter, CVolume** created) override;
  NTSTATUS CreatePartitionInRegion(CRegion* region, uint64_t size, uint8_t type,
                                   AlignmentKind alignment, wchar_t letter,
                                   CVolume** created) override;
  NTSTATUS DeletePartition(CRegion* region, CRegion** freed) override;
  NTSTATUS GrowPartition(CVolume* volume, uint64_t bytes) override;
  NTSTATUS SetPartitionActive(CVolume* volume, bool active) override;
  NTSTATUS NotImplemented() override;

  NTSTATUS ComputePartitionPlacement(const CDrive* drive, uint64_t* start, uint64_t* size,
                                     AlignmentKind alignment) override;
  bool MatchesAlignedSize(const CVolume* volume, uint64_t size) override;

  NTSTATUS FillDiskSectors(CDrive* drive, CVolume* volume, CRegion* region, uint8_t value) override;
  NTSTATUS GetDiskSignatures(std::vector<uint32_t>* signatures) override;

  NTSTATUS Format(CVolume* volume, const FormatOptions& options, FmifsCallback* callback) override;
  NTSTATUS CheckDisk(CVolume* volume, const CheckDiskOptions& options,
                     FmifsCallback* callback) override;
  NTSTATUS SetVolumeLabel(CVolume* volume, const basement::CUString& label) override;

  NTSTATUS MapNetworkDrive(const basement::CUString& remote_name,
                           const basement::CUString& local_name, const basement::CUString& user,
                           const basement::CUString& password) override;
  NTSTATUS DisconnectNetworkDrive(const basement::CUString& name) override;

  void FreeDriveLetters(std::vector<wchar_t>* letters) override;
  wchar_t FirstFreeDriveLetter() override;
  NTSTATUS AssignDriveLetter(CVolume* volume, wchar_t letter) override;

  bool HasDynamicDiskHandler() const override;
  bool IsVdsAvailable() const override;

  NTSTATUS InitializeDynamicDisk(CDrive* drive) override;
  NTSTATUS ConvertToBasicDisk(CDrive* drive) override;
  NTSTATUS ImportDynamicDisks(const DriveSelection& drives) override;
  NTSTATUS ReactivateDisk(CDrive* drive) override;
  NTSTATUS RemoveMissingDisk(CDrive* drive) override;

  NTSTATUS CreateSimpleVolume(CDrive* drive, uint64_t size, wchar_t letter,
                              CVolume** created) override;
  NTSTATUS CreateStripedVolume(const DriveSelection& drives, uint64_t size, wchar_t letter,
                               CVolume** created) override;
  NTSTATUS CreateMirroredVolume(CDrive* first, CDrive* second, uint64_t size, wchar_t letter,
                                CVolume** created) override;
  NTSTATUS CreateSpannedVolume(const SpannedDiskList& disks, uint64_t total_size, wchar_t letter,
                               CVolume** created) override;
  NTSTATUS CreateRaid5Volume(const DriveSelection& drives, uint64_t size_per_disk,
                             uint64_t volume_size, wchar_t letter, CVolume** created) override;

  NTSTATUS AddMirror(CVolume* volume, CDrive* drive, CVolume** created) override;
  NTSTATUS RemoveMirror(CVolume* volume, CDrive* drive) override;
  NTSTATUS SplitMirror(CVolume* volume, CDrive* drive, wchar_t letter) override;
  NTSTATUS DeleteVolume(CVolume* volume) override;
  NTSTATUS GrowVolume(CVolume* volume, int64_t bytes, const SpannedDiskList* disks) override;
  NTSTATUS VolumeClientOnlyOperation(CVolume* volume) override;

  // Has the system look for new devices on every storage adapter and disk, and waits for it. False
  // when the devices cannot be listed.
  virtual bool ReenumerateDevices();

  // For the errors of network connections. STATUS_UNSUCCESSFUL for any other.
  virtual NTSTATUS Win32ErrorToStatus(DWORD error) const;

  // Read the disk's layout, in the extended and in the legacy form, and find the entry that starts
  // at the offset. STATUS_UNSUCCESSFUL when there is none, and STATUS_INVALID_PARAMETER for a disk
  // without a table. One at a time.
  NTSTATUS FindLayoutEntryEx(windows_system::CNativeDevice& disk, uint64_t start,
                             DriveLayout* layout, size_t* index);
  NTSTATUS FindLayoutEntry(windows_system::CNativeDevice& disk, uint64_t start, DriveLayout* layout,
                           size_t* index);

  // Read the disk's layout in the same two forms, and find the place for a partition that starts at
  // the offset. STATUS_INVALID_PARAMETER when one lies there, or the disk has no table.
  NTSTATUS FindInsertPositionEx(windows_system::CNativeDevice& disk, uint64_t start,
                                DriveLayout* layout, InsertPosition* position);
  NTSTATUS FindInsertPosition(windows_system::CNativeDevice& disk, uint64_t start,
                              DriveLayout* layout, InsertPosition* position);

  // For the operations that read layouts, one at a time.
  QueryBuffer& layout_buffer() { return layout_buffer_; }

 private:
  const DriveList& KnownDrives();
  const VolumeList& KnownVolumes();

  QueryBuffer layout_buffer_;
};

// Enumerates afresh, and merges the result into the model. It waits for its turn and holds the
// writers' lock throughout, and the model lock but while the dynamic-disk handler asks its service.
// An enumeration that is cancelled, cannot list a class of devices or runs out of memory leaves the
// model as it was; the result is a success all the same, and the last error tells why. Only a
// merge without memory fails.
//
// `*found` becomes a volume that has newly appeared on the search drive, or null. On a disk its
// size must be within a 98th of the wanted one.
NTSTATUS RefreshStorageModel(CStorage& storage, CVolume** found = nullptr,
                             const CDrive* search_drive = nullptr, uint64_t wanted_size = 0);

// What GetDrives and GetVolumes do, and how this call's own listing has ended. The first listing,
// while the model is empty, is waited for. A refresh waits for no other writer: while another
// thread changes the model, it leaves the model as it was and gives STATUS_DEVICE_BUSY, since that
// thread lists the devices when it ends.
NTSTATUS UpdateStorageModel(CStorage& storage, bool collect, DeviceClasses classes);

}  // namespace storage
