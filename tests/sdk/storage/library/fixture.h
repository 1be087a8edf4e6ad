#pragma once

#include <algorithm>

#include "sdk/foundation/communication.h"
#include "sdk/storage/library/shared_state.h"
#include "sdk/storage/library/storage_member.h"
#include "tests/machine/hardware/drives.h"
#include "tests/machine/machine.h"
#include "tests/support/test.h"

namespace storage {

using base::kMiB;
using machine::Format;
using machine::Op;
using machine::Style;

// A machine, and a storage object with an empty model and without a dynamic-disk handler.
struct Computer {
  Computer() {
    CStorageLib::CSMember::Instance().dynamic_disk_handler.reset();
    basement::BeginOperation();
  }
  ~Computer() {
    GetStorageMember().ClearModel();
    library.CollectGarbage();
  }

  const DriveList& Drives() { return library.GetDrives(false, {}); }
  static const VolumeList& ListedVolumes() { return GetStorageMember().volumes; }
  static NTSTATUS LastError() { return basement::CErrorInformation::Instance().GetRecord().status; }

  machine::Machine pc;
  machine::Drives& hardware = pc.Equipment<machine::Drives>();
  CStorageLib library;
};

inline bool HasRegionOf(const CDrive& drive, RegionFlags flags) {
  return std::ranges::any_of(drive.regions, [&](const auto& own) { return own->flags == flags; });
}

// Every link leads to an object of the model that links back.
inline void CheckLinks() {
  const auto& model = GetStorageMember();
  for (const auto& drive : model.drives) {
    for (const auto& region : drive->regions) {
      CHECK(region->drive == drive.get());
      if (region->volume == nullptr) continue;
      REQUIRE(std::ranges::count(drive->volumes, region->volume, &VolumeList::value_type::get) ==
              1);
      CHECK(std::ranges::count(region->volume->extents, region.get()) == 1);
    }
    for (const auto& volume : drive->volumes) CHECK(drive->SharesRegionWithVolume(volume.get()));
  }
  for (const auto& volume : model.volumes) {
    for (const CRegion* extent : volume->extents) {
      REQUIRE(std::ranges::any_of(model.drives, [&](const auto& drive) {
        return std::ranges::count(drive->regions, extent, &RegionList::value_type::get) == 1;
      }));
      CHECK(extent->volume == volume.get());
    }
  }
}

}  // namespace storage
