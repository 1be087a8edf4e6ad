// The operations on volumes.
#include <algorithm>

#include "sdk/dyndisk/volumeclient/volume_client.h"

namespace volumeclient {
namespace {

constexpr uint32_t kFormatCompressed = 0x1;

// Whether there is a size for every disk, each disk has that much free, and the sizes make `total`.
bool MembersSupply(const DiskList& disks, const SizeList& sizes, uint64_t total) {
  if (disks.empty() || disks.size() != sizes.size()) return false;
  for (size_t i = 0; i < disks.size(); ++i) {
    if (sizes[i] > disks[i].GetFreeBytes() || sizes[i] > total) return false;
    total -= sizes[i];
  }
  return total == 0;
}

bool AllDynamic(const DiskList& disks) { return std::ranges::all_of(disks, &CDisk::IsDynamic); }

bool HoldsHalfOfMirror(const CDisk& disk, const CVolume& volume) {
  return volume.IsDynamic(VolumeLayout::kMirrored) && disk.IsDynamic() &&
         disk.volume_ids.Contains(volume.GetId()) && volume.disk_ids.Contains(disk.GetId());
}

storage::TaskMemory<DiskDescription> DescribeMembers(const DiskList& disks, const SizeList& sizes) {
  auto members = storage::TaskMemory<DiskDescription>::Allocate(disks.size());
  for (size_t i = 0; members && i < disks.size(); ++i) {
    members[i] = disks[i].DescribeMember(sizes[i]);
  }
  return members;
}

VolumeDescription DescribeVolume(VolumeLayout layout, uint64_t size, ObjectState state) {
  return {
      .type = kDynamicVolumeType, .layout = layout, .reserved = 0, .size = size, .state = state};
}

}  // namespace

std::optional<CVolumeClient::OwnedSetup> CVolumeClient::DescribeSetup(
    const VolumeSetup& setup) const {
  const std::wstring_view label = setup.label ? setup.label->c_str() : L"";
  OwnedSetup owned{};
  owned.label = storage::CopyToTaskMemory(label);
  if (!owned.label) return std::nullopt;

  FormatDescription format{};
  if (setup.format != 0) {
    owned.file_system_name = storage::CopyToTaskMemory(setup.file_system_name);
    if (!owned.file_system_name) return std::nullopt;
    format.format = setup.format;
    format.cluster_size = setup.cluster_size;
    format.flags = setup.compress ? kFormatCompressed : 0;
    format.name_length = setup.file_system_name.size() + 1;
    format.name = owned.file_system_name.get();
  }
  owned.arguments = {.letter = DescribeLetter(setup.letter),
                     .label_length = label.size() + 1,
                     .label = owned.label.get(),
                     .format = format,
                     .quick = setup.quick,
                     .has_label = setup.label.has_value()};
  return owned;
}

HRESULT CVolumeClient::CreateVolume(VolumeLayout layout, uint64_t size, const DiskList& disks,
                                    const SizeList& sizes, const VolumeSetup& setup) {
  if (disks.size() != sizes.size()) return kInvalidParameter;
  const auto members = DescribeMembers(disks, sizes);
  if (!members) return kOutOfMemory;
  return StartWithSetup(slot::kCreateVolume, setup, DescribeVolume(layout, size, 0), disks.size(),
                        members.get());
}

HRESULT CVolumeClient::CreateVolumeOfEqualMembers(VolumeLayout layout, uint64_t size,
                                                  const DiskList& disks, uint64_t member_size) {
  const auto has_room = [&](const CDisk& disk) { return member_size <= disk.GetFreeBytes(); };
  if (!std::ranges::all_of(disks, has_room)) return kInvalidParameter;
  return OrOutOfMemory(
      [&] { return CreateVolume(layout, size, disks, SizeList(disks.size(), member_size)); });
}

HRESULT CVolumeClient::CreateVolumeFromRegions(const CDisk& disk, uint64_t size) {
  return OrOutOfMemory(
      [&] { return CreateVolumeOfEqualMembers(VolumeLayout::kSimple, size, {disk}, size); });
}

HRESULT CVolumeClient::CreateVolumeFromRegions(const DiskList& disks, uint64_t size) {
  if (disks.empty()) return kInvalidParameter;
  return CreateVolumeOfEqualMembers(VolumeLayout::kStriped, size, disks, size / disks.size());
}

HRESULT CVolumeClient::CreateVolumeFromRegions(const CDisk& first, const CDisk& second,
                                               uint64_t size) {
  if (first.GetId() == second.GetId() || !first.IsDynamic() || !second.IsDynamic()) {
    return kInvalidParameter;
  }
  return OrOutOfMemory([&] {
    return CreateVolumeOfEqualMembers(VolumeLayout::kMirrored, size, {first, second}, size);
  });
}

HRESULT CVolumeClient::CreateVolumeFromRegions(const DiskList& disks, uint64_t column_size,
                                               uint64_t total) {
  constexpr size_t kFewestColumns = 3;
  if (disks.size() < kFewestColumns) return kInvalidParameter;
  const size_t data_columns = disks.size() - 1;
  if (total % data_columns != 0 || total / data_columns != column_size) return kInvalidParameter;
  return CreateVolumeOfEqualMembers(VolumeLayout::kRaid5, total, disks, column_size);
}

HRESULT CVolumeClient::CreateSpannedVolume(const DiskList& disks, const SizeList& sizes,
                                           uint64_t total) {
  if (!MembersSupply(disks, sizes, total)) return kInvalidParameter;
  return CreateVolume(VolumeLayout::kSpanned, total, disks, sizes);
}

HRESULT CVolumeClient::GrowVolume(const CVolume& volume, uint64_t new_size, const DiskList& disks,
                                  const SizeList& sizes, uint32_t force) {
  const VolumeRecord& record = volume.record();
  const bool can_grow =
      volume.IsDynamic(VolumeLayout::kSimple) || volume.IsDynamic(VolumeLayout::kSpanned);
  if (!can_grow || !AllDynamic(disks) || new_size < record.size ||
      !MembersSupply(disks, sizes, new_size - record.size)) {
    return kInvalidParameter;
  }
  const auto members = DescribeMembers(disks, sizes);
  if (!members) return kOutOfMemory;
  return Start(slot::kGrowVolume, record.id, DescribeVolume(record.layout, new_size, record.state),
               disks.size(), members.get(), force);
}

HRESULT CVolumeClient::DeleteVolume(const CVolume& volume, uint32_t force) {
  return Start(volume.IsDynamic() ? slot::kDeleteDynamicVolume : slot::kDeleteOtherVolume,
               volume.GetId(), force, volume.GetLastKnownState());
}

HRESULT CVolumeClient::AddMirror(const CVolume& volume, const CDisk& disk) {
  const uint64_t size = volume.record().size;
  if (!volume.IsDynamic(VolumeLayout::kSimple) || !disk.IsDynamic() || size > disk.GetFreeBytes()) {
    return kInvalidParameter;
  }
  uint64_t unread[2] = {};
  return Start(slot::kAddMirror, PairOf(volume), disk.DescribeMember(size), &unread[0], &unread[1]);
}

HRESULT CVolumeClient::RemoveMirror(const CVolume& volume, const CDisk& disk) {
  if (!HoldsHalfOfMirror(disk, volume)) return kInvalidParameter;
  return Start(slot::kRemoveMirror, PairOf(volume), PairOf(disk));
}

HRESULT CVolumeClient::SplitMirror(const CVolume& volume, const CDisk& disk, wchar_t letter) {
  if (!HoldsHalfOfMirror(disk, volume)) return kInvalidParameter;
  const base::ScopedLock held{lock()};
  return Start(slot::kSplitMirror, PairOf(volume), PairOf(disk), DescribeLetter(letter));
}

HRESULT CVolumeClient::ReplaceRaid5Member(const CVolume& volume, const CDisk& disk) {
  if (!volume.IsDynamic(VolumeLayout::kRaid5) || !volume.disk_ids.Contains(disk.GetId())) {
    return kInvalidParameter;
  }
  return Start(slot::kReplaceRaid5Member, PairOf(volume), PairOf(disk));
}

HRESULT CVolumeClient::VolumeClientOnlyOperation(const CVolume& volume) {
  return Start(slot::kVolumeClientOnlyOperation, PairOf(volume));
}

}  // namespace volumeclient
