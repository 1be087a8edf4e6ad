// Creating a partition, and waiting until the system has made a volume of it.
#include <algorithm>

#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/library/operations/disk_access.h"
#include "sdk/storage/library/operations/operation.h"
#include "sdk/storage/library/operations/placement.h"
#include "sdk/storage/native/mount_manager.h"
#include "sdk/storage/query/layout_reading.h"

namespace storage {
namespace {

using namespace windows_system;

constexpr int32_t kWaitRounds = 180;
constexpr DWORD kRoundMilliseconds = 500;
constexpr DWORD kMountMilliseconds = 1500;

NTSTATUS ReadAndLocate(CNativeDevice& disk, LayoutForm form, QueryBuffer& buffer, uint64_t start,
                       DriveLayout* layout, InsertPosition* position) {
  if (layout == nullptr || position == nullptr) return kStorageErrors.InvalidParameter();
  RETURN_IF_FAILED(kStorageErrors.Check(ReadDriveLayout(disk.handle(), form, buffer, layout)));
  return LocateInsertion(*layout, start, position);
}

template <typename Information>
NTSTATUS QueryNumber(HANDLE partition, ULONG code, uint32_t* number) {
  Information information{};
  RETURN_IF_FAILED(SendDeviceControl(partition, code, {}, BufferOf(information)));
  *number = information.PartitionNumber;
  return STATUS_SUCCESS;
}

bool IsKnownToMountManager(HANDLE partition, uint32_t disk_number) {
  uint32_t number = 0;
  const NTSTATUS status =
      NativeLayoutForm() == LayoutForm::kExtended
          ? QueryNumber<PARTITION_INFORMATION_EX>(partition, IOCTL_DISK_GET_PARTITION_INFO_EX,
                                                  &number)
          : QueryNumber<PARTITION_INFORMATION>(partition, IOCTL_DISK_GET_PARTITION_INFO, &number);
  if (!NT_SUCCESS(status)) return false;
  MountMgrCheckUnprocessedVolumes();
  return NT_SUCCESS(MountMgrQueryPoints(PartitionDeviceName(disk_number, number)));
}

// The mount manager never hears of a partition of a hidden or foreign type. So in the end it is
// enough that the device is there.
NTSTATUS AwaitPartition(uint32_t disk_number, uint32_t number) {
  const basement::CUString name = PartitionDeviceName(disk_number, number);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (int32_t round = 0; round < kWaitRounds; ++round) {
    Sleep(kRoundMilliseconds);
    if (basement::IsCancelled()) return kStorageErrors.Aborted();
    if (round % 2 == 0) {
      basement::PostValue(StorageMessage::kWaitProgress, round * 100 / kWaitRounds);
    }

    base::UniqueHandle partition;
    status = OpenNtPath(name, kReadWriteAccess, kShareAll, kUnbufferedOptions, &partition);
    if (NT_SUCCESS(status) && IsKnownToMountManager(partition.get(), disk_number)) break;
    if (!NT_SUCCESS(status) && round == 0) {
      basement::TraceLine(base::Format(L"NtOpenFile %s status: %08lx", name.c_str(), status),
                          basement::TraceLevel::kError);
    }
  }
  return kStorageErrors.Check(status);
}

// Server 2003 gives a new volume no letter by itself.
bool NeedsDefaultLetter() {
  const CNativeSystemObject system;
  return system.IsServer2003OrLater() && !system.IsVista();
}

class Creation {
 public:
  Creation(CStorageLib& storage, CDrive& drive, const NewPartition& partition)
      : storage_(storage), drive_(drive), partition_(partition) {}

  // `volume` is set as soon as the partition is on the disk, whatever happens then.
  NTSTATUS Run(CVolume** volume) {
    RETURN_IF_FAILED(CheckRequest());
    if (IsOneRegion()) RETURN_IF_FAILED(Initialize());
    RETURN_IF_FAILED(Write());

    const NTSTATUS status =
        is_extended_ ? STATUS_SUCCESS : AwaitPartition(drive_.disk_number, number_);
    Sleep(kMountMilliseconds);
    RefreshStorageModel(storage_);
    *volume = FindVolume();
    RETURN_IF_FAILED(status);
    return basement::IsCancelled() ? kStorageErrors.Aborted() : STATUS_SUCCESS;
  }

 private:
  NTSTATUS CheckRequest() const {
    if (drive_.regions.empty()) return kStorageErrors.InvalidParameter();
    RETURN_IF_FAILED(RequireBasicDisk(drive_));
    RETURN_IF_FAILED(RequirePartitioning());
    const ByteRange& range = partition_.range;
    const auto region = std::ranges::find_if(
        drive_.regions, [&](const auto& other) { return other->range().Contains(range.start); });
    if (region == drive_.regions.end()) return kStorageErrors.InvalidParameter();
    return range.end <= (*region)->end() ? STATUS_SUCCESS : ImpossibleSize();
  }

  bool IsOneRegion() const {
    return drive_.regions.size() == 1 && drive_.regions.front()->length == drive_.capacity;
  }

  // Gives a disk without partitions a new table. The disk is asked, for the model may be old.
  NTSTATUS Initialize() {
    if (!drive_.regions.front()->flags.Has(RegionFlag::kUnallocated)) {
      return kStorageErrors.InvalidParameter();
    }
    DriveLayout layout;
    RETURN_IF_FAILED(ReadCurrentLayout(&layout));
    if (!std::ranges::all_of(layout.entries, &PartitionEntry::IsEmpty)) return STATUS_SUCCESS;

    const bool is_gpt = drive_.kind == DriveKind::kBasicGpt;
    const NTSTATUS status =
        is_gpt ? storage_.InitializeGptDisk(&drive_) : storage_.InitializeBasicDisk(&drive_);
    if (!NT_SUCCESS(status)) return kStorageErrors.Fail(status, StorageError::kInvalidParameter);
    if (!is_gpt) return STATUS_SUCCESS;
    RETURN_IF_FAILED(ReadCurrentLayout(&layout));
    MakeWayForReservedPartition(layout);
    return STATUS_SUCCESS;
  }

  // For a GPT that was empty when the caller chose the range.
  void MakeWayForReservedPartition(const DriveLayout& layout) {
    ByteRange& range = partition_.range;
    for (const PartitionEntry& reserved : layout.entries) {
      range = RangeAt(std::max(range.start, reserved.end()), range.length());
    }
    range.end = std::min(range.end, RangeAt(layout.gpt.usable_start, layout.gpt.usable_length).end);
  }

  NTSTATUS FindPosition(CNativeDevice& disk, DriveLayout* layout, InsertPosition* position) {
    const uint64_t start = partition_.range.start;
    RETURN_IF_FAILED(NativeLayoutForm() == LayoutForm::kExtended
                         ? storage_.FindInsertPositionEx(disk, start, layout, position)
                         : storage_.FindInsertPosition(disk, start, layout, position));
    RETURN_IF_FAILED(RequireWholeLayout(*layout));
    if (layout->style != PartitionStyle::kGpt || !layout->entries.empty()) return STATUS_SUCCESS;
    RETURN_IF_FAILED(PutReservedPartition(*layout, drive_));
    MakeWayForReservedPartition(*layout);
    return LocateInsertion(*layout, partition_.range.start, position);
  }

  NTSTATUS ReadCurrentLayout(DriveLayout* layout) {
    CNativeDevice disk;
    RETURN_IF_FAILED(OpenForWriting(disk, drive_.name));
    return kStorageErrors.Check(ReadLayout(storage_, disk, layout));
  }

  NTSTATUS Write() {
    CNativeDevice disk;
    RETURN_IF_FAILED(OpenForWriting(disk, drive_.name));
    DriveLayout layout;
    InsertPosition position;
    RETURN_IF_FAILED(FindPosition(disk, &layout, &position));
    RETURN_IF_FAILED(InsertPartition(layout, drive_, position, partition_));
    RETURN_IF_FAILED(CheckDriveLayout(&layout, drive_));
    RETURN_IF_FAILED(WriteLayout(disk, layout));
    is_extended_ = layout.style == PartitionStyle::kMbr && IsExtendedType(partition_.type);

    UpdateProperties(disk, 200, 500);
    FindNewDevices(disk, 200);
    number_ = NumberBySystem(disk, position.number);
    disk.Close();
    MountMgrCheckUnprocessedVolumes();
    return STATUS_SUCCESS;
  }

  // The system numbers the partitions as it likes; the number that was written may be another's.
  uint32_t NumberBySystem(const CNativeDevice& disk, uint32_t written) {
    DriveLayout layout;
    ReadLayout(storage_, disk, &layout);
    for (const PartitionEntry& entry : layout.entries) {
      if (entry.start == partition_.range.start && entry.number != 0) return entry.number;
    }
    return written;
  }

  CVolume* FindVolume() const {
    for (const auto& region : drive_.regions) {
      if (region->start == partition_.range.start && region->volume) return region->volume;
    }
    return nullptr;
  }

  CStorageLib& storage_;
  CDrive& drive_;
  NewPartition partition_;
  bool is_extended_ = false;
  uint32_t number_ = 0;
};

}  // namespace

NTSTATUS CStorageLib::FindInsertPositionEx(CNativeDevice& disk, uint64_t start, DriveLayout* layout,
                                           InsertPosition* position) {
  return ReadAndLocate(disk, LayoutForm::kExtended, layout_buffer_, start, layout, position);
}

NTSTATUS CStorageLib::FindInsertPosition(CNativeDevice& disk, uint64_t start, DriveLayout* layout,
                                         InsertPosition* position) {
  return ReadAndLocate(disk, LayoutForm::kLegacy, layout_buffer_, start, layout, position);
}

NTSTATUS CStorageLib::CreatePartition(CDrive* drive, uint64_t start, uint64_t size, uint8_t type,
                                      AlignmentKind alignment, wchar_t letter, CVolume** created) {
  LockedOperation operation{*this, trace::kCreatePartition};
  operation.On(drive).With(trace::kType, type).With(trace::kStart, start).With(trace::kSize, size);
  return operation.Run([&] {
    if (created != nullptr) *created = nullptr;
    if (drive == nullptr) return kStorageErrors.InvalidParameter();
    if (type == PARTITION_ENTRY_UNUSED) type = PARTITION_IFS;
    if (letter == 0 && NeedsDefaultLetter()) letter = FirstFreeDriveLetter();

    CVolume* volume = nullptr;
    const NTSTATUS status =
        Creation(*this, *drive, {RangeAt(start, size), type, alignment}).Run(&volume);
    if (created != nullptr) *created = volume;
    if (NT_SUCCESS(status) && volume && IsDriveLetter(letter)) AssignDriveLetter(volume, letter);
    return status;
  });
}

NTSTATUS CStorageLib::CreatePartitionInRegion(CRegion* region, uint64_t size, uint8_t type,
                                              AlignmentKind alignment, wchar_t letter,
                                              CVolume** created) {
  if (region == nullptr) {
    basement::BeginOperation();
    return kStorageErrors.InvalidParameter();
  }
  return CreatePartition(region->drive, region->start, size, type, alignment, letter, created);
}

}  // namespace storage
