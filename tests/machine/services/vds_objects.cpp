// The providers, packs, disks, volumes and plexes of the Virtual Disk Service, and their records.
#include "base/text.h"
#include "tests/machine/services/virtual_disk_service.h"

namespace machine {
namespace {

using base::Store;

constexpr wchar_t kProvider[] = L"{10c5e575-7984-4e81-a56b-431f5f92ae42}";
constexpr wchar_t kSoftwareProvider[] = L"{9aa58360-ce33-4f92-b658-ed24b14425b8}";
constexpr wchar_t kPack[] = L"{3b69d7f5-9d94-4648-91ca-79939ba263bf}";
constexpr wchar_t kDisk[] = L"{07e5c822-f00c-47a1-8fce-b244da56fd06}";
constexpr wchar_t kDisk2[] = L"{40f73c8b-687d-4a13-8d96-3d7f2e683936}";
constexpr wchar_t kVolume[] = L"{88306bb2-e71f-478c-86a2-79da200a0f11}";
constexpr wchar_t kVolumeFileSystem[] = L"{ee2d5ded-6236-4169-931d-b9778ce03dc6}";
constexpr wchar_t kPlex[] = L"{4daa0135-e1d1-40f1-aaa5-3cc1e53221c3}";

// Dynamic, one pack online, and support for dynamic disks and for fault tolerance.
constexpr uint32_t kDynamicProviderFlags = 0xC0000009;
// One disk to a pack, contiguous volumes, and support for dynamic disks: the dynamic flag alone
// tells the two providers apart.
constexpr uint32_t kBasicProviderFlags = 0x80000014;
constexpr uint32_t kForeignPack = 0x1;
constexpr uint32_t kReadOnly = 0x40;
constexpr uint32_t kSystemVolume = 0x1;
constexpr uint32_t kBootVolume = 0x2;
constexpr uint32_t kNtfs = 4;

enum ExtentType { kFreeExtent = 1, kDataExtent };
enum Health { kHealthy = 1, kFailedRedundancy = 6 };

uint32_t StatusOf(DiskState state) {
  constexpr uint32_t kStatuses[] = {/*online*/ 1, /*offline*/ 4, /*failed*/ 5, /*missing*/ 6};
  return kStatuses[static_cast<int>(state)];
}

}  // namespace

VirtualDiskService::Object VirtualDiskService::ProviderObject(bool dynamic) {
  const auto properties = [=, this](Args& in) {
    const auto record = in.OutRecord(56);
    Store(record, 16, com_.AllocateText(dynamic ? L"Dynamic disks" : L"Basic disks"));
    Store(record, 36, com_.AllocateText(L"1.0"));
    Store<uint32_t>(record, 44, dynamic ? kDynamicProviderFlags : kBasicProviderFlags);
    return properties_result;
  };
  const auto packs = [=, this](Args& in) {
    std::vector<Object> objects;
    for (const vds::Pack& pack : Packs(dynamic)) objects.push_back(PackObject(pack));
    return ReplyEnumeration(in, objects);
  };
  const auto create = [=, this](Args& in) {
    Note(L"CreatePack");
    new_packs_.push_back({dynamic, L"New" + std::to_wstring(new_packs_.size())});
    return ReplyObject(in, PackObject(new_packs_.back()), kPack);
  };
  return NewObject(
      {{kProvider, {{3, "Provider.GetProperties", 4, properties}}},
       {kSoftwareProvider, {{3, "QueryPacks", 4, packs}, {4, "CreatePack", 4, create}}}});
}

VirtualDiskService::Object VirtualDiskService::PackObject(const vds::Pack& pack) {
  const auto properties = [=, this](Args& in) {
    const auto record = in.OutRecord(28);
    const std::vector<ManagedDisk*> disks = Disks(pack);
    Store(record, 0, Id(pack));
    if (pack.dynamic) Store(record, 16, com_.AllocateText(pack.name));
    Store<uint32_t>(record, 24, !disks.empty() && disks.front()->foreign ? kForeignPack : 0);
    return properties_result;
  };
  const auto volumes = [=, this](Args& in) {
    std::vector<Object> objects;
    for (const vds::VolumeInfo& volume : Volumes(pack)) objects.push_back(VolumeObject(volume));
    return ReplyEnumeration(in, objects);
  };
  const auto remove_missing = [=, this](Args& in) {
    ManagedDisk& disk = FindDisk(in.Read<GUID>());
    Require(PackOf(disk) == pack, L"a disk of the pack");
    Note(L"RemoveMissingDisk");
    disks_.Forget(disk);
    return S_OK;
  };
  const auto recover = [=, this](Args& in) {
    Note(L"Recover");
    return ReplyOperation(in, [&] {
      for (ManagedDisk* const disk : Disks(pack)) {
        if (disk->device) disks_.Reactivate(*disk);
      }
      return Outcome{kRecovered};
    });
  };
  return NewObject(
      {{kPack,
        {{3, "Pack.GetProperties", 4, properties},
         {5, "QueryVolumes", 4, volumes},
         {6, "QueryDisks", 4, [=, this](Args& in) { return ReplyDisks(in, pack); }},
         {7, "CreateVolume", 20, [=, this](Args& in) { return CreateVolume(in, pack); }},
         {9, "MigrateDisks", 40, [=, this](Args& in) { return MigrateDisks(in, pack); }},
         {11, "RemoveMissingDisk", 16, remove_missing},
         {12, "Recover", 4, recover}}}});
}

HRESULT VirtualDiskService::ReplyDisks(Args& in, const vds::Pack& pack) {
  std::vector<Object> objects;
  for (ManagedDisk* const disk : Disks(pack)) objects.push_back(DiskObject(*disk));
  return ReplyEnumeration(in, objects);
}

HRESULT VirtualDiskService::ReplyDiskProperties(Args& in, const ManagedDisk& disk) {
  const auto record = in.OutRecord(112);
  Store(record, 0, Id(disk));
  Store(record, 16, StatusOf(disk.state));
  Store<uint32_t>(record, 28, FILE_DEVICE_DISK);
  Store(record, 40, disk.size);
  if (!disk.device) return properties_result;

  Store(record, 60, disk.device->write_protected ? kReadOnly : 0);
  for (const size_t text : {88, 92, 96, 100}) Store(record, text, com_.AllocateText(L"a text"));
  Store(record, 104,
        com_.AllocateText(base::Format(L"\\\\?\\PhysicalDrive%d", disk.device->number())));
  return properties_result;
}

HRESULT VirtualDiskService::ReplyExtents(Args& in, const std::vector<vds::Extent>& extents) {
  base::Bytes array;
  for (const vds::Extent& extent : extents) {
    base::Bytes record(80);
    Store(record, 0, Id(*extent.disk));
    Store<uint32_t>(record, 16, extent.free ? kFreeExtent : kDataExtent);
    Store<uint64_t>(record, 24, extent.range.offset);
    Store<uint64_t>(record, 32, extent.range.length);
    Store(record, 40, extent.volume);
    Store(record, 56, extent.plex);
    base::Append(array, record);
  }
  in.Out<void*>() = extents.empty() ? nullptr : com_.Allocate(array);
  in.Out<int32_t>() = extents.size();
  return S_OK;
}

VirtualDiskService::Object VirtualDiskService::DiskObject(ManagedDisk& disk) {
  const auto protect = [this, &disk](bool on) {
    return [this, &disk, on](Args& in) {
      Require(in.Read<uint32_t>() == kReadOnly && disk.device, L"the read-only flag of a device");
      Note(on ? L"SetFlags" : L"ClearFlags");
      disk.device->write_protected = on;
      return S_OK;
    };
  };
  const auto set_san_mode = [this, &disk](Args& in) {
    Note(base::Format(L"SetSANMode %u", in.Read<uint32_t>()));
    disks_.Reactivate(disk);
    return S_OK;
  };
  const auto properties = [this, &disk](Args& in) { return ReplyDiskProperties(in, disk); };
  const auto extents = [this, &disk](Args& in) { return ReplyExtents(in, Extents(disk)); };
  return NewObject({{kDisk,
                     {{3, "Disk.GetProperties", 4, properties},
                      {6, "Disk.QueryExtents", 8, extents},
                      {8, "SetFlags", 4, protect(true)},
                      {9, "ClearFlags", 4, protect(false)}}},
                    {kDisk2, {{3, "SetSANMode", 4, set_san_mode}}}});
}

HRESULT VirtualDiskService::ReplyVolumeProperties(Args& in, const vds::VolumeInfo& volume) {
  const DynamicVolume* const dynamic = volume.dynamic;
  const auto record = in.OutRecord(56);
  Store(record, 0, volume.id);
  Store<uint32_t>(record, 16, kSimpleVolume + (dynamic ? static_cast<int>(dynamic->layout) : 0));
  Store<uint32_t>(record, 24, !dynamic || dynamic->IsHealthy() ? kHealthy : kFailedRedundancy);
  Store(record, 32, volume.size);
  if (dynamic) {
    Store<uint32_t>(record, 40,
                    (dynamic->system ? kSystemVolume : 0) | (dynamic->active ? kBootVolume : 0));
  }
  if (volume.device) {
    const std::wstring path = L"\\\\?\\GLOBALROOT" + volume.device->name();
    Store(record, 48, com_.AllocateText(dynamic && names_by_guid ? dynamic->GuidPath() : path));
  }
  return properties_result;
}

std::vector<VirtualDiskService::Row> VirtualDiskService::FileSystemRows(
    const vds::VolumeInfo& volume) {
  const auto properties = [this, dynamic = volume.dynamic](Args& in) {
    const auto record = in.OutRecord(48);
    if (!dynamic || !dynamic->formatted) return properties_result;
    Store<uint32_t>(record, 0, kNtfs);
    Store(record, 24, dynamic->TotalClusters());
    Store(record, 32, dynamic->FreeClusters());
    Store(record, 40, DynamicVolume::kClusterSize);
    Store(record, 44, com_.AllocateText(dynamic->label));
    return properties_result;
  };
  const auto paths = [this, device = volume.device](Args& in) {
    std::vector<wchar_t*> texts;
    if (device && device->letter()) {
      texts.push_back(com_.AllocateText(base::Format(L"%c:\\", device->letter())));
    }
    for (const auto& [mounted, folder] : mount_points) {
      if (mounted == device) texts.push_back(com_.AllocateText(folder));
    }
    in.Out<void*>() = com_.Allocate(base::AsBytes(texts.data(), texts.size() * sizeof(wchar_t*)));
    in.Out<int32_t>() = texts.size();
    return S_OK;
  };
  return {{3, "GetFileSystemProperties", 4, properties}, {6, "QueryAccessPaths", 8, paths}};
}

VirtualDiskService::Object VirtualDiskService::VolumeObject(const vds::VolumeInfo& volume) {
  std::vector<Row> rows = volume.dynamic ? VolumeChangeRows(*volume.dynamic) : std::vector<Row>{};
  rows.push_back({3, "Volume.GetProperties", 4,
                  [=, this](Args& in) { return ReplyVolumeProperties(in, volume); }});
  rows.push_back({5, "QueryPlexes", 4, [=, this](Args& in) {
                    std::vector<Object> objects;
                    for (const vds::Plex& plex : volume.plexes) objects.push_back(PlexObject(plex));
                    return ReplyEnumeration(in, objects);
                  }});
  return NewObject({{kVolume, rows}, {kVolumeFileSystem, FileSystemRows(volume)}});
}

VirtualDiskService::Object VirtualDiskService::PlexObject(const vds::Plex& plex) {
  const auto properties = [=, this](Args& in) {
    Store(in.OutRecord(48), 0, plex.id);
    return properties_result;
  };
  const auto extents = [=, this](Args& in) { return ReplyExtents(in, plex.extents); };
  return NewObject(
      {{kPlex, {{3, "Plex.GetProperties", 4, properties}, {5, "Plex.QueryExtents", 8, extents}}}});
}

}  // namespace machine
