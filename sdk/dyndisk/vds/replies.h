// What the service's objects tell about themselves, with its task memory taken care of.
#pragma once

#include <string>
#include <vector>

#include "sdk/dyndisk/vds/interfaces.h"
#include "sdk/foundation/ustring.h"

namespace storage::vds {

void FreeTexts(VDS_PROVIDER_PROP& record);
void FreeTexts(VDS_PACK_PROP& record);
void FreeTexts(VDS_DISK_PROP& record);
void FreeTexts(VDS_VOLUME_PROP& record);
void FreeTexts(VDS_FILE_SYSTEM_PROP& record);
inline void FreeTexts(VDS_VOLUME_PLEX_PROP&) {}

// A record of properties, read on construction. False when that failed. The service may succeed
// with a part of the record; the rest is zero, and any text may be null.
template <typename Record>
class Properties {
 public:
  template <typename Interface>
  Properties(Interface& object, HRESULT (WINAPI Interface::*read)(Record*))
      : result_((object.*read)(&record_)) {}
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;
  ~Properties() { FreeTexts(record_); }

  explicit operator bool() const { return SUCCEEDED(result_); }
  HRESULT result() const { return result_; }
  const Record& operator*() const { return record_; }
  const Record* operator->() const { return &record_; }

 private:
  Record record_{};
  HRESULT result_;
};

template <typename Interface>
auto PropertiesOf(Interface& object) {
  return Properties{object, &Interface::GetProperties};
}

// What a listing has given. After a failure, all that came before it.
template <typename T>
struct Listing : std::vector<T> {
  HRESULT result = S_OK;
};

// Takes the objects of an enumeration until it ends or fails.
std::vector<ComPtr<IUnknown>> CollectObjects(IEnumVdsObject& enumeration);

// Calls a method that gives an enumeration, and keeps the objects that have the interface.
template <typename Interface, typename Owner, typename Query, typename... Arguments>
Listing<ComPtr<Interface>> List(Owner& owner, Query query, Arguments... arguments) {
  Listing<ComPtr<Interface>> listing;
  ComPtr<IEnumVdsObject> enumeration;
  listing.result = (owner.*query)(arguments..., enumeration.put());
  if (FAILED(listing.result) || !enumeration) return listing;
  for (const ComPtr<IUnknown>& object : CollectObjects(*enumeration)) {
    if (auto wanted = As<Interface>(object.get())) listing.push_back(std::move(wanted));
  }
  return listing;
}

using Extents = Listing<VDS_DISK_EXTENT>;

// The free extents too.
Extents ExtentsOf(IVdsDisk& disk);
// Those of all its plexes.
Extents ExtentsOf(IVdsVolume& volume);

Listing<std::wstring> AccessPathsOf(IVdsVolumeMF& volume);

// With braces. What has no device goes by this name in the model.
basement::CUString NameById(const GUID& id);
basement::CUString NameOf(const VDS_VOLUME_PROP& volume);

}  // namespace storage::vds
