#pragma once

#include "tests/machine/system/format_library.h"
#include "tests/machine/system/pauses.h"
#include "tests/sdk/storage/library/fixture.h"

namespace storage {

// A computer that can format volumes and does not wait for its disks to settle.
struct Workshop : Computer {
  Workshop() { LoadFmifs(CStorageLib::CSMember::Instance(), true); }

  // With cylinders of 1 MiB and tracks of 16 KiB, so that small partitions are allowed.
  machine::Disk& AddDisk(machine::DiskPlan plan) {
    plan.sectors_per_track = kTrack / plan.sector_size;
    plan.tracks_per_cylinder = kMiB / kTrack;
    return pc.AddDisk(plan);
  }

  // As the model has it after a refresh.
  CDrive& DriveOf(const machine::Disk& disk) {
    Drives();
    CDrive* drive = library.FindDriveByNumber(disk.number());
    REQUIRE(drive != nullptr);
    return *drive;
  }

  CVolume& VolumeOf(const machine::Volume& volume) {
    return *RegionAt(DriveOf(volume.disk()), volume.offset()).volume;
  }

  static CRegion& RegionAt(const CDrive& drive, uint64_t start) {
    const auto found = std::ranges::find(drive.regions, start, &CRegion::start);
    REQUIRE(found != drive.regions.end());
    return **found;
  }

  NTSTATUS Create(CDrive& drive, uint64_t start, uint64_t size, uint8_t type = 0,
                  AlignmentKind alignment = AlignmentKind::kNone) {
    return library.CreatePartition(&drive, start, size, type, alignment, 0, &created);
  }

  static int32_t LastCode() { return basement::CErrorInformation::Instance().GetErrorCode(); }
  static void Cancel() { basement::CCommuncation::Instance().Cancel(); }

  static constexpr uint32_t kTrack = 16 * base::kKiB;

  machine::Pauses& pauses = pc.Equipment<machine::Pauses>();
  machine::FormatLibrary& fmifs = pc.Equipment<machine::FormatLibrary>();
  CVolume* created = nullptr;
};

using Ranges = std::vector<machine::Range>;

}  // namespace storage

template <>
struct doctest::StringMaker<storage::Ranges> {
  static String convert(const storage::Ranges& ranges) {
    std::string text;
    for (const auto& [offset, length] : ranges) {
      text += std::to_string(offset) + '+' + std::to_string(length) + ' ';
    }
    return text.c_str();
  }
};
