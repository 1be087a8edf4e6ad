// The operations of the Virtual Disk Service on packs and volumes, and the checks of their
// arguments.
#include <algorithm>

#include "base/text.h"
#include "tests/machine/services/virtual_disk_service.h"

namespace machine {
namespace {

constexpr HRESULT kWrongPack = 0x8004251A;

}  // namespace

std::vector<Member> VirtualDiskService::ReadMembers(Args& in, const GUID& plex) {
  constexpr size_t kRecordSize = 48;
  const auto* const array = in.Read<const uint8_t*>();
  const auto count = in.Read<int32_t>();
  Require(count >= 0 && !IsBadReadPtr(array, count * kRecordSize), L"readable members");
  std::vector<Member> members;
  for (int32_t i = 0; i < count; ++i) {
    base::ByteReader record{{array + i * kRecordSize, kRecordSize}};
    Require(record.At<GUID>(24) == plex && record.At<uint32_t>(40) == 0, L"the member's plex");
    members.push_back({&FindDisk(record.At<GUID>(0)), record.At<uint64_t>(16)});
  }
  return members;
}

HRESULT VirtualDiskService::CreateVolume(Args& in, const vds::Pack& pack) {
  const auto layout = static_cast<Layout>(in.Read<uint32_t>() - kSimpleVolume);
  Require(layout >= Layout::kSimple && layout <= Layout::kRaid5, L"the type of a volume");
  const std::vector<Member> members = ReadMembers(in, GUID{});
  Note(base::Format(L"CreateVolume stripe=%u", in.Read<uint32_t>()));
  for (const Member& member : members) {
    if (PackOf(*member.disk) != pack) return kWrongPack;
  }
  return ReplyOperation(in, [&] {
    DynamicVolume& volume = disks_.CreateVolume(layout, members);
    if (layout == Layout::kMirrored || layout == Layout::kRaid5) Rebuild(volume);
    return Outcome{kCreated, &volume};
  });
}

// Of the dynamic packs only one is the machine's own, and a basic pack holds one disk.
void VirtualDiskService::Migrate(ManagedDisk& disk, const vds::Pack& source, const GUID& target) {
  const vds::Pack own{true, DynamicDisks::kOwnGroup};
  const auto fresh =
      std::ranges::find_if(new_packs_, [&](auto& pack) { return Id(pack) == target; });
  const bool is_fresh = fresh != new_packs_.end();
  if (is_fresh && !fresh->dynamic) return disks_.ConvertToBasic(disk);
  if (Disks(own).empty() ? !is_fresh : target != Id(own)) throw Refusal{kWrongPack};
  source.dynamic ? disks_.Import(source.name) : disks_.ConvertToDynamic(disk);
}

// The call succeeds whatever becomes of each disk.
HRESULT VirtualDiskService::MigrateDisks(Args& in, const vds::Pack& source) {
  const auto* const ids = in.Read<const GUID*>();
  const auto count = in.Read<int32_t>();
  const auto target = in.Read<GUID>();
  const auto [force, query_only] = in.Read<std::array<uint32_t, 2>>();
  Require(count > 0 && force == 1 && query_only == 0, L"disks to be moved by force");
  HRESULT* const results = &in.Out<HRESULT>(count);
  in.Out<uint32_t>() = 0;
  Note(base::Format(L"MigrateDisks %d", count));
  if (std::any_of(ids, ids + count,
                  [&](const GUID& id) { return PackOf(FindDisk(id)) != source; })) {
    return kWrongPack;
  }

  for (int32_t i = 0; i < count; ++i) {
    results[i] = S_OK;
    try {
      ManagedDisk& disk = FindDisk(ids[i]);
      if (PackOf(disk) == source) Migrate(disk, source, target);
    } catch (const Refusal& refusal) {
      results[i] = refusal.status();
    }
  }
  return S_OK;
}

HRESULT VirtualDiskService::AddPlex(Args& in, DynamicVolume& volume) {
  DynamicVolume& half = FindVolume(in.Read<GUID>());
  Require(&half != &volume && half.extents.size() == 1 && half.size() == volume.size(),
          L"another simple volume of the same size");
  Note(L"AddPlex");
  return ReplyOperation(in, [&] {
    disks_.DeleteVolume(half);
    disks_.AddMirror(volume, *half.extents.front().disk);
    Rebuild(volume);
    return Outcome{kPlexAdded};
  });
}

HRESULT VirtualDiskService::TakePlex(Args& in, DynamicVolume& volume, bool keep) {
  const std::vector<vds::Plex> plexes = Describe(volume).plexes;
  const auto plex = std::ranges::find(plexes, in.Read<GUID>(), &vds::Plex::id);
  Require(plex != plexes.end(), L"a plex of the volume");
  const ManagedDisk& disk = *plex->extents.front().disk;
  Note(keep ? L"BreakPlex" : L"RemovePlex");
  return ReplyOperation(in, [&] {
    Outcome outcome{kPlexRemoved};
    if (keep) {
      outcome = {kPlexBroken, &disks_.SplitMirror(volume, disk)};
      Notify(*outcome.new_volume, {{kArrived, 0}});
    } else {
      disks_.RemoveMirror(volume, disk);
    }
    Notify(volume, {{kModified, 0}});
    return outcome;
  });
}

std::vector<VirtualDiskService::Row> VirtualDiskService::VolumeChangeRows(DynamicVolume& volume) {
  const auto extend = [this, &volume](Args& in) {
    const std::vector<Member> members = ReadMembers(in, Describe(volume).plexes.back().id);
    Note(L"Extend");
    return ReplyOperation(in, [&] {
      disks_.Grow(volume, members);
      return Outcome{kExtended};
    });
  };
  const auto shrink = [this, &volume](Args& in) {
    const auto bytes = in.Read<uint64_t>();
    Note(L"Shrink");
    return ReplyOperation(in, [&] {
      if (bytes >= volume.extents.back().length) throw Refusal{E_INVALIDARG};
      volume.extents.back().length -= bytes;
      return Outcome{kShrunk};
    });
  };
  const auto remove = [this, &volume](Args& in) {
    Note(base::Format(L"Delete force=%u", in.Read<uint32_t>()));
    disks_.DeleteVolume(volume);
    return S_OK;
  };
  return {{6, "Extend", 12, extend},
          {7, "Shrink", 12, shrink},
          {8, "AddPlex", 20, [this, &volume](Args& in) { return AddPlex(in, volume); }},
          {9, "BreakPlex", 20, [this, &volume](Args& in) { return TakePlex(in, volume, true); }},
          {10, "RemovePlex", 20, [this, &volume](Args& in) { return TakePlex(in, volume, false); }},
          {11, "Delete", 4, remove}};
}

}  // namespace machine
