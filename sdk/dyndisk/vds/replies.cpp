#include "sdk/dyndisk/vds/replies.h"

#include <algorithm>
#include <span>

#include "base/scope_exit.h"
#include "sdk/foundation/guid.h"

namespace storage::vds {
namespace {

void Free(std::initializer_list<wchar_t*> texts) {
  for (wchar_t* const text : texts) CoTaskMemFree(text);
}

template <typename T>
std::span<T> Elements(const TaskMemory<T>& array, LONG count) {
  return {array.get(), array && count > 0 ? static_cast<size_t>(count) : 0};
}

template <typename Interface>
void AppendExtents(Interface& object, Extents& extents) {
  TaskMemory<VDS_DISK_EXTENT> array;
  LONG count = 0;
  if (const HRESULT result = object.QueryExtents(array.put(), &count); FAILED(result)) {
    extents.result = result;
    return;
  }
  std::ranges::copy(Elements(array, count), std::back_inserter(extents));
}

}  // namespace

void FreeTexts(VDS_PROVIDER_PROP& record) { Free({record.pwszName, record.pwszVersion}); }
void FreeTexts(VDS_PACK_PROP& record) { Free({record.pwszName}); }
void FreeTexts(VDS_VOLUME_PROP& record) { Free({record.pwszName}); }
void FreeTexts(VDS_FILE_SYSTEM_PROP& record) { Free({record.pwszLabel}); }

void FreeTexts(VDS_DISK_PROP& record) {
  Free({record.pwszDiskAddress, record.pwszName, record.pwszFriendlyName, record.pwszAdaptorName,
        record.pwszDevicePath});
}

std::vector<ComPtr<IUnknown>> CollectObjects(IEnumVdsObject& enumeration) {
  std::vector<ComPtr<IUnknown>> objects;
  for (;;) {
    ComPtr<IUnknown> object;
    ULONG fetched = 0;
    if (FAILED(enumeration.Next(1, object.put(), &fetched)) || fetched == 0 || !object) {
      return objects;
    }
    objects.push_back(std::move(object));
  }
}

Extents ExtentsOf(IVdsDisk& disk) {
  Extents extents;
  AppendExtents(disk, extents);
  return extents;
}

Extents ExtentsOf(IVdsVolume& volume) {
  const auto plexes = List<IVdsVolumePlex>(volume, &IVdsVolume::QueryPlexes);
  Extents extents;
  extents.result = plexes.result;
  for (const auto& plex : plexes) AppendExtents(*plex, extents);
  return extents;
}

Listing<std::wstring> AccessPathsOf(IVdsVolumeMF& volume) {
  Listing<std::wstring> paths;
  TaskMemory<wchar_t*> array;
  LONG count = 0;
  paths.result = volume.QueryAccessPaths(array.put(), &count);
  if (FAILED(paths.result)) return paths;

  const std::span texts = Elements(array, count);
  const base::ScopeExit free_texts{[&] { std::ranges::for_each(texts, CoTaskMemFree); }};
  for (const wchar_t* const text : texts) {
    if (text && *text) paths.emplace_back(text);
  }
  return paths;
}

basement::CUString NameById(const GUID& id) {
  basement::CUString name;
  if (basement::CGuidGen::ToString(id, &name)) throw std::bad_alloc();
  return name;
}

basement::CUString NameOf(const VDS_VOLUME_PROP& volume) {
  const basement::TextRef name = volume.pwszName;
  return name.empty() ? NameById(volume.id) : basement::CUString{name};
}

}  // namespace storage::vds
