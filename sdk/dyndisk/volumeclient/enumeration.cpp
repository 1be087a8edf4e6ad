// Reading the service's objects into the cache.
#include "base/scope_exit.h"
#include "sdk/dyndisk/volumeclient/volume_client.h"

namespace volumeclient {
namespace {

void FreeTexts(base::ByteSpan records, const RecordLayout& layout) {
  base::ByteReader reader{records};
  for (size_t start = 0; start < records.size(); start += layout.size) {
    reader.Seek(start + layout.texts_offset);
    for (size_t i = 0; i < layout.text_count; ++i) CoTaskMemFree(reader.Read<void*>());
  }
}

}  // namespace

template <typename Record, typename Signature, typename... Arguments>
HRESULT CVolumeClient::List(std::vector<Record>& records, const Signature& listing,
                            Arguments... arguments) {
  const RecordLayout layout = LayoutOf<Record>(version_);
  uint32_t count = 0;
  storage::TaskMemory<uint8_t> array;
  const HRESULT result = Call(listing, arguments..., &count, array.put());
  if (FAILED(result) || count == 0) return result;
  if (!array || count > SIZE_MAX / layout.size) return E_UNEXPECTED;

  const base::ByteSpan bytes{array.get(), count * layout.size};
  const base::ScopeExit free_texts{[&] { FreeTexts(bytes, layout); }};
  for (size_t start = 0; start < bytes.size(); start += layout.size) {
    auto record =
        ReadRecord<Record>(bytes.subspan(start, layout.size), version_, Texts::kPointedTo);
    if (record) records.push_back(std::move(*record));
  }
  return result;
}

template <typename Object, typename Signature, typename... Arguments>
HRESULT CVolumeClient::Enumerate(const Signature& listing, Arguments... arguments) {
  std::vector<typename Object::Record> records;
  if (const HRESULT result = List(records, listing, arguments...); result != S_OK) return result;
  for (const auto& record : records) {
    if constexpr (std::is_base_of_v<CLDMObject, Object>) {
      Add(std::make_unique<Object>(record));
    } else {
      Add(Object{record});
    }
  }
  return S_OK;
}

// A volume whose name cannot be had, such as one that has lost a disk, stays without.
HRESULT CVolumeClient::EnumerateNamedVolumes(const Listing<>& listing) {
  std::vector<VolumeRecord> records;
  if (const HRESULT result = List(records, listing); result != S_OK) return result;
  for (const VolumeRecord& record : records) {
    uint32_t length = 0;
    storage::TaskText name;
    const bool named =
        record.id != 0 && Call(slot::kGetVolumeName, record.id, &length, name.put()) == S_OK;
    Add(std::make_unique<CVolume>(record, named ? CopyText(name.get(), length) : L""));
  }
  return S_OK;
}

HRESULT CVolumeClient::EnumDisks() { return Enumerate<CDisk>(slot::kEnumDisks); }

HRESULT CVolumeClient::EnumRegions() {
  for (const CDisk& disk : GetDisks()) {
    const HRESULT result = Enumerate<CRegion>(slot::kEnumRegions, disk.GetId());
    if (result != S_OK) return result;
  }
  return S_OK;
}

HRESULT CVolumeClient::EnumVolumes() { return EnumerateNamedVolumes(slot::kEnumVolumes); }

HRESULT CVolumeClient::EnumVolumes2() { return EnumerateNamedVolumes(slot::kEnumVolumes2); }

HRESULT CVolumeClient::EnumFileSystems() { return Enumerate<CFileSystem>(slot::kEnumFileSystems); }

HRESULT CVolumeClient::EnumDriveLetters() {
  return Enumerate<CDriveLetter>(slot::kEnumDriveLetters);
}

HRESULT CVolumeClient::EnumAccessPaths() { return Enumerate<CAccessPath>(slot::kEnumAccessPaths); }

HRESULT CVolumeClient::EnumerateAll() {
  for (const auto step :
       {&CVolumeClient::EnumDisks, &CVolumeClient::EnumRegions, &CVolumeClient::EnumVolumes,
        &CVolumeClient::EnumVolumes2, &CVolumeClient::EnumFileSystems,
        &CVolumeClient::EnumDriveLetters, &CVolumeClient::EnumAccessPaths}) {
    if (const HRESULT result = (this->*step)(); result != S_OK) return result;
  }
  return S_OK;
}

HRESULT CVolumeClient::Refresh() {
  if (!first_ && !third_) return E_NOINTERFACE;
  const base::ScopedLock held{lock()};
  ClearAll();
  Call(slot::kRefreshFileSystems);
  Call(slot::kRefresh);
  return OrOutOfMemory([this] {
    if (const HRESULT result = EnumerateAll(); result != S_OK) return result;
    LinkFileSystems();
    LinkRegions();
    ApplyDriveLetters();
    LinkAccessPaths();
    return S_OK;
  });
}

}  // namespace volumeclient
