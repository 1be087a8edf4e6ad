// What both back ends must make of the same disks. Each check takes a fresh WithThreeDisks.
#pragma once

#include <set>

#include "tests/sdk/dyndisk/storage_machine.h"

namespace test {

// Only one of the services marks a RAID-5 volume. The first volume gets the letter S.
template <typename Fixture>
void CheckEveryLayout(Fixture& m, storage::VolumeFlags raid5_flags) {
  using enum storage::VolumeFlag;
  using machine::Layout;
  m.pc.AddVolume(machine::Format::kFat16);
  const struct {
    machine::DynamicVolume& volume;
    storage::VolumeFlags flags;
    uint64_t capacity;
  } cases[] = {
      {m.AddVolume(Layout::kSimple, {&m.a}), kSystem | kActive, 8 * kM},
      {m.AddVolume(Layout::kSpanned, {&m.a, &m.b}), kSpanned, 16 * kM},
      {m.AddVolume(Layout::kStriped, {&m.b, &m.c}), kStriped, 16 * kM},
      {m.AddVolume(Layout::kMirrored, {&m.a, &m.c}), kMirrored, 8 * kM},
      {m.AddVolume(Layout::kRaid5, {&m.a, &m.b, &m.c}), raid5_flags, 16 * kM},
  };
  machine::DynamicVolume& first = cases[0].volume;
  first.system = first.active = true;
  first.SetLetter(L'S');

  for (int round = 0; round < 2; ++round) {
    CHECK(m.Refresh().size() == 4);
    CHECK(m.lib.GetVolumes(true, {}).size() == 6);
    CHECK(m.Regions(m.a) == L"10:0+1 2:1+8 2:9+8 2:17+8 2:25+8 1:33+32 20:65+1");
    CHECK(m.Drive(m.a)->flags == storage::DriveFlag::kOnline);
    CHECK(m.Drive(m.a)->dynamic_disk_name.str() == machine::DynamicDisks::kOwnGroup);
    CHECK(m.Drive(m.a)->partition_alignment == kM);
    CHECK(m.Drive(m.a)->volumes.size() == 4);
    CHECK(m.Volume(first)->drive_letter == L'S');
    for (const auto& [source, flags, capacity] : cases) {
      const storage::CVolume& volume = *m.Volume(source);
      CHECK(volume.flags.bits() == (flags | kDynamic | kOnDisk).bits());
      CHECK(volume.state == storage::VolumeState::kReady);
      CHECK(volume.capacity == capacity);
      CHECK(volume.used_bytes == source.used_clusters * source.kClusterSize);
      CHECK(volume.guid_path.str() == source.GuidPath());
      REQUIRE(volume.extents.size() == source.extents.size());
      for (const auto& extent : source.extents) {
        const storage::CRegion* const region =
            m.lib.FindRegionByOffset(extent.disk->device->number(), extent.offset);
        CHECK((region && region->volume == &volume));
      }
    }
  }
}

// Leaves the first disk missing and the second one failed.
template <typename Fixture>
void CheckLostAndForeignDisks(Fixture& m) {
  using enum storage::DriveFlag;
  auto &missing = m.a, &failed = m.b, &present = m.c;
  auto& foreign = m.disks.AddForeignDisk(L"OtherDg0");
  auto& mirror = m.AddVolume(machine::Layout::kMirrored, {&present, &missing});
  auto& broken = m.AddVolume(machine::Layout::kSpanned, {&present, &failed});
  m.disks.Lose(missing);
  m.disks.Lose(failed, machine::DiskState::kFailed);

  // The length of the list with one of the two added is the number of the foreign disk.
  std::set<uint32_t> numbers;
  for (const auto& drive : m.Refresh()) numbers.insert(drive->disk_number);
  CHECK(numbers == std::set<uint32_t>{2, 3, 4, 5});
  CHECK(m.Drive(missing)->flags == (kOffline | kMissing));
  CHECK(m.Drive(failed)->flags == (kOffline | kFailed));
  CHECK(m.Drive(foreign)->flags == (kOnline | kForeign));
  CHECK(m.Drive(foreign)->dynamic_disk_name.str() == L"OtherDg0");
  CHECK(m.Drive(missing)->kind == storage::DriveKind::kDynamic);
  CHECK(m.Drive(missing)->capacity == 64 * kM);
  CHECK(m.Regions(present) == L"10:0+1 2:1+8 2:9+8 1:17+48 20:65+1");
  CHECK(m.Volume(mirror)->state == storage::VolumeState::kUnhealthy);
  CHECK(m.Volume(mirror)->extents.size() == 2);
  // Without a device, only the service tells these.
  CHECK(m.Volume(broken)->capacity == 16 * kM);
  CHECK(m.Volume(broken)->used_bytes == broken.used_clusters * broken.kClusterSize);

  CHECK(m.handler.DeleteVolume(m.Volume(broken)) == STATUS_SUCCESS);
  CHECK(m.disks.volumes() == std::vector{&mirror});
}

}  // namespace test
