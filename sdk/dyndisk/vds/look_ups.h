// From the objects of the storage model to those of the service.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "sdk/dyndisk/vds/replies.h"
#include "sdk/storage/model/volume.h"

namespace storage::vds {

struct Pack {
  ComPtr<IVdsPack> object;  // null for a disk that is in none
  GUID id{};
  std::wstring name{};
  bool foreign = false;
};

struct Disk {
  ComPtr<IVdsDisk> object;
  GUID id;
  VDS_DISK_STATUS status;
  std::optional<uint32_t> number;  // of a hard disk whose device opens
  Pack pack;
};

// The device numbers of the service's disks, by their device paths. Each takes an open to learn, so
// they are kept from one look-up to the next until they are forgotten.
class DiskNumbers {
 public:
  // None for a disk that is no hard disk or whose device does not open.
  std::optional<uint32_t> Of(const VDS_DISK_PROP& disk);
  void Forget() { known_.clear(); }

 private:
  std::map<std::wstring, std::optional<uint32_t>> known_;
};

// Online or offline, and why.
DriveFlags StateFlags(VDS_DISK_STATUS status);

// The first software provider for dynamic disks, or the first for basic ones. Null without one.
ComPtr<IVdsSwProvider> FindProvider(IVdsService& service, bool dynamic);

// The provider's pack that is to take more disks, which is created if need be.
std::optional<Pack> FindTargetPack(IVdsSwProvider& provider);

// The disks that are in packs. Those that cannot be read are left out.
std::vector<Disk> CollectDisks(IVdsService& service, DiskNumbers& numbers);
std::vector<Disk> CollectDisks(IVdsSwProvider& provider, DiskNumbers& numbers);

std::optional<Disk> MatchDisk(const std::vector<Disk>& disks, const CDrive& drive);
// Only a drive that is not initialised is looked for outside the packs too.
std::optional<Disk> FindDiskObject(IVdsService& service, const CDrive& drive, DiskNumbers& numbers);

// The volumes of all packs, basic and dynamic.
Listing<ComPtr<IVdsVolume>> CollectVolumes(IVdsService& service);

// The identifier of the volume that has exactly this one's name.
std::optional<GUID> FindVolumeObject(IVdsService& service, const CVolume& volume);

template <typename Interface>
HRESULT FetchObject(IVdsService& service, const GUID& id, VDS_OBJECT_TYPE type,
                    ComPtr<Interface>* result) {
  ComPtr<IUnknown> object;
  const HRESULT fetched = service.GetObjectById(id, type, object.put());
  if (FAILED(fetched)) return fetched;
  *result = As<Interface>(object.get());
  return *result ? S_OK : E_NOINTERFACE;
}

}  // namespace storage::vds
