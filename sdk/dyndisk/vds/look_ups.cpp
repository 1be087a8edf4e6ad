#include "sdk/dyndisk/vds/look_ups.h"

#include "base/text.h"
#include "sdk/storage/model/dynamic_disk_handler.h"

namespace storage::vds {
namespace {

using Providers = Listing<ComPtr<IVdsSwProvider>>;
using Packs = Listing<ComPtr<IVdsPack>>;
using Disks = Listing<ComPtr<IVdsDisk>>;

Providers ProvidersOf(IVdsService& service) {
  return List<IVdsSwProvider>(service, &IVdsService::QueryProviders, VDS_QUERY_SOFTWARE_PROVIDERS);
}

Packs PacksOf(IVdsSwProvider& provider) {
  return List<IVdsPack>(provider, &IVdsSwProvider::QueryPacks);
}

Disks DisksOf(IVdsPack& pack) { return List<IVdsDisk>(pack, &IVdsPack::QueryDisks); }

// Up to the first provider that does not list its packs.
Packs PacksOf(IVdsService& service) {
  const Providers providers = ProvidersOf(service);
  Packs all;
  all.result = providers.result;
  for (const auto& provider : providers) {
    const Packs packs = PacksOf(*provider);
    all.result = packs.result;
    if (FAILED(packs.result)) break;
    all.insert(all.end(), packs.begin(), packs.end());
  }
  return all;
}

std::optional<ULONG> FlagsOf(IVdsSwProvider& software_provider) {
  const auto provider = As<IVdsProvider>(&software_provider);
  if (!provider) return std::nullopt;
  const auto properties = PropertiesOf(*provider);
  return properties ? std::optional{properties->ulFlags} : std::nullopt;
}

std::optional<Pack> ReadPack(const ComPtr<IVdsPack>& object) {
  const auto properties = PropertiesOf(*object);
  if (!properties) return std::nullopt;
  return Pack{object, properties->id, std::wstring{basement::TextRef{properties->pwszName}},
              (properties->ulFlags & VDS_PKF_FOREIGN) != 0};
}

std::optional<Pack> CreatePack(IVdsSwProvider& provider) {
  ComPtr<IVdsPack> pack;
  return SUCCEEDED(provider.CreatePack(pack.put())) && pack ? ReadPack(pack) : std::nullopt;
}

bool TakesMoreDisks(IVdsPack& pack, ULONG provider_flags) {
  const Disks disks = DisksOf(pack);
  if (FAILED(disks.result)) return disks.result != kInvalidPack;
  return !disks.empty() && !(disks.size() == 1 && (provider_flags & VDS_PF_ONE_DISK_ONLY_PER_PACK));
}

void AppendDisks(const Disks& objects, const Pack& pack, DiskNumbers& numbers,
                 std::vector<Disk>& disks) {
  for (const auto& object : objects) {
    if (const auto properties = PropertiesOf(*object)) {
      disks.push_back({object, properties->id, properties->status, numbers.Of(*properties), pack});
    }
  }
}

std::vector<Disk> DisksIn(const Packs& packs, DiskNumbers& numbers) {
  std::vector<Disk> disks;
  for (const auto& pack : packs) {
    AppendDisks(DisksOf(*pack), ReadPack(pack).value_or(Pack{pack}), numbers, disks);
  }
  return disks;
}

std::vector<Disk> UnallocatedDisks(IVdsService& service, DiskNumbers& numbers) {
  std::vector<Disk> disks;
  AppendDisks(List<IVdsDisk>(service, &IVdsService::QueryUnallocatedDisks), {}, numbers, disks);
  return disks;
}

// The service reaches devices through the link to the root of the name space.
std::wstring_view FromRoot(std::wstring_view name) {
  for (const std::wstring_view link : {L"\\\\?\\GLOBALROOT", L"\\??\\GLOBALROOT"}) {
    if (base::StartsWithIgnoreCase(name, link)) return name.substr(link.size());
  }
  return name;
}

bool HasName(const VDS_VOLUME_PROP& volume, std::wstring_view wanted) {
  basement::CUString name = NameOf(volume);
  const auto matches = [&] { return base::EqualsIgnoreCase(FromRoot(name), FromRoot(wanted)); };
  if (matches()) return true;
  return volume.pwszName && NT_SUCCESS(CDynamicDiskHandler::GetCanonicalDiskName(&name)) &&
         matches();
}

}  // namespace

std::optional<uint32_t> DiskNumbers::Of(const VDS_DISK_PROP& disk) {
  if (disk.dwDeviceType != FILE_DEVICE_DISK || !disk.pwszDevicePath) return std::nullopt;
  std::wstring path{disk.pwszDevicePath};
  if (const auto known = known_.find(path); known != known_.end()) return known->second;
  uint32_t number = 0;
  std::optional<uint32_t> found;
  if (NT_SUCCESS(CDynamicDiskHandler::GetDiskNumber(&number, disk.pwszDevicePath))) found = number;
  known_.emplace(std::move(path), found);
  return found;
}

DriveFlags StateFlags(VDS_DISK_STATUS status) {
  using enum DriveFlag;
  switch (status) {
    case VDS_DS_ONLINE:
      return kOnline;
    case VDS_DS_NO_MEDIA:
      return kOffline | kNoMedia;
    case VDS_DS_FAILED:
      return kOffline | kFailed;
    case VDS_DS_MISSING:
      return kOffline | kMissing;
    default:
      return kOffline;
  }
}

ComPtr<IVdsSwProvider> FindProvider(IVdsService& service, bool dynamic) {
  for (const auto& provider : ProvidersOf(service)) {
    const auto flags = FlagsOf(*provider);
    // The basic provider may support dynamic disks too; only the dynamic one is marked so.
    if (flags && ((*flags & VDS_PF_DYNAMIC) != 0) == dynamic) return provider;
  }
  return {};
}

std::optional<Pack> FindTargetPack(IVdsSwProvider& provider) {
  const ULONG flags = FlagsOf(provider).value_or(0);
  const Packs packs = PacksOf(provider);
  if (FAILED(packs.result)) return std::nullopt;

  bool has_own_pack = false;
  for (const auto& object : packs) {
    std::optional<Pack> pack = ReadPack(object);
    // Disks are imported from another computer's pack, never moved into it.
    if (pack && pack->foreign) continue;
    has_own_pack = true;
    if (!TakesMoreDisks(*object, flags)) pack = CreatePack(provider);
    if (pack) return pack;
  }
  return has_own_pack ? std::nullopt : CreatePack(provider);
}

std::vector<Disk> CollectDisks(IVdsService& service, DiskNumbers& numbers) {
  return DisksIn(PacksOf(service), numbers);
}

std::vector<Disk> CollectDisks(IVdsSwProvider& provider, DiskNumbers& numbers) {
  return DisksIn(PacksOf(provider), numbers);
}

// The number of a drive that goes by an identifier is made up, and a real disk may have it by now.
std::optional<Disk> MatchDisk(const std::vector<Disk>& disks, const CDrive& drive) {
  const bool has_device = !drive.name.StartsWith(L"{");
  for (const Disk& disk : disks) {
    const bool matches = has_device ? drive.IsDisk() && disk.number == drive.disk_number
                                    : drive.name == NameById(disk.id);
    if (matches) return disk;
  }
  return std::nullopt;
}

std::optional<Disk> FindDiskObject(IVdsService& service, const CDrive& drive,
                                   DiskNumbers& numbers) {
  if (drive.kind == DriveKind::kUninitialized) {
    if (auto disk = MatchDisk(UnallocatedDisks(service, numbers), drive)) return disk;
  }
  return MatchDisk(CollectDisks(service, numbers), drive);
}

Listing<ComPtr<IVdsVolume>> CollectVolumes(IVdsService& service) {
  const Packs packs = PacksOf(service);
  Listing<ComPtr<IVdsVolume>> all;
  all.result = packs.result;
  for (const auto& pack : packs) {
    const auto volumes = List<IVdsVolume>(*pack, &IVdsPack::QueryVolumes);
    all.insert(all.end(), volumes.begin(), volumes.end());
  }
  return all;
}

std::optional<GUID> FindVolumeObject(IVdsService& service, const CVolume& volume) {
  for (const auto& candidate : CollectVolumes(service)) {
    const auto properties = PropertiesOf(*candidate);
    if (properties && HasName(*properties, volume.name)) return properties->id;
  }
  return std::nullopt;
}

}  // namespace storage::vds
