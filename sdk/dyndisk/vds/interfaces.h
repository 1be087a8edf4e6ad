// The binary interface of the Virtual Disk Service. The toolchain has its records but none of its
// interfaces. Each is declared up to the last method that is called; the order is that of the
// slots.
#pragma once

#include <cstddef>

#include "sdk/dyndisk/com.h"

// <vds.h> would include <vdslun.h>, which defines some of its types a second time.
#define __vdslun_h__
#include <vds.h>

namespace storage::vds {

inline constexpr CLSID kLoaderClass = {
    0x9C38ED61, 0xD565, 0x4728, {0xAE, 0xEE, 0xC8, 0x09, 0x52, 0xF0, 0xEC, 0xDE}};

inline constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x80042401);
// What a pack that cannot be used answers when it is asked for its disks.
inline constexpr HRESULT kInvalidPack = static_cast<HRESULT>(0x8004251A);

static_assert(sizeof(VDS_DISK_PROP) == 112 && sizeof(VDS_PACK_PROP) == 28);
static_assert(sizeof(VDS_PROVIDER_PROP) == 56 && sizeof(VDS_VOLUME_PROP) == 56);
static_assert(sizeof(VDS_VOLUME_PLEX_PROP) == 48 && sizeof(VDS_FILE_SYSTEM_PROP) == 48);
static_assert(sizeof(VDS_DISK_EXTENT) == 80 && sizeof(VDS_INPUT_DISK) == 48);
static_assert(sizeof(VDS_ASYNC_OUTPUT) == 32 && offsetof(VDS_ASYNC_OUTPUT, cv) == 8);
static_assert(sizeof(VDS_NOTIFICATION) == 48 && offsetof(VDS_NOTIFICATION, Volume) == 8);

struct IEnumVdsObject : IUnknown {
  virtual HRESULT WINAPI Next(ULONG wanted, IUnknown** objects, ULONG* fetched) = 0;
};

struct IVdsAsync : IUnknown {
  virtual HRESULT WINAPI Cancel() = 0;
  virtual HRESULT WINAPI Wait(HRESULT* result, VDS_ASYNC_OUTPUT* output) = 0;
  virtual HRESULT WINAPI QueryStatus(HRESULT* result, ULONG* percent) = 0;
};

struct IVdsAdviseSink : IUnknown {
  static constexpr IID kId = {
      0x8326CD1D, 0xCF59, 0x4936, {0xB7, 0x86, 0x5E, 0xFC, 0x08, 0x79, 0x8E, 0x25}};

  virtual HRESULT WINAPI OnNotify(LONG count, VDS_NOTIFICATION* notifications) = 0;
};

struct IVdsService : IUnknown {
  static constexpr IID kId = {
      0x0818A8EF, 0x9BA9, 0x40D8, {0xA6, 0xF9, 0xE2, 0x28, 0x33, 0xCC, 0x77, 0x1E}};

  virtual HRESULT WINAPI IsServiceReady() = 0;
  virtual HRESULT WINAPI WaitForServiceReady() = 0;
  virtual HRESULT WINAPI GetProperties(VDS_SERVICE_PROP* properties) = 0;
  virtual HRESULT WINAPI QueryProviders(DWORD mask, IEnumVdsObject** providers) = 0;
  virtual HRESULT WINAPI QueryMaskedDisks(IEnumVdsObject** disks) = 0;
  virtual HRESULT WINAPI QueryUnallocatedDisks(IEnumVdsObject** disks) = 0;
  // GetObject, a name that <windows.h> takes for a macro.
  virtual HRESULT WINAPI GetObjectById(GUID id, VDS_OBJECT_TYPE type, IUnknown** object) = 0;
  virtual HRESULT WINAPI QueryDriveLetters(WCHAR first, DWORD count,
                                           VDS_DRIVE_LETTER_PROP* letters) = 0;
  virtual HRESULT WINAPI QueryFileSystemTypes(VDS_FILE_SYSTEM_TYPE_PROP** types, LONG* count) = 0;
  virtual HRESULT WINAPI Reenumerate() = 0;
  virtual HRESULT WINAPI Refresh() = 0;
  virtual HRESULT WINAPI CleanupObsoleteMountPoints() = 0;
  virtual HRESULT WINAPI Advise(IVdsAdviseSink* sink, DWORD* cookie) = 0;
  virtual HRESULT WINAPI Unadvise(DWORD cookie) = 0;
};

struct IVdsServiceLoader : IUnknown {
  static constexpr IID kId = {
      0xE0393303, 0x90D4, 0x4A97, {0xAB, 0x71, 0xE9, 0xB6, 0x71, 0xEE, 0x27, 0x29}};

  virtual HRESULT WINAPI LoadService(LPWSTR computer, IVdsService** service) = 0;
};

struct IVdsProvider : IUnknown {
  static constexpr IID kId = {
      0x10C5E575, 0x7984, 0x4E81, {0xA5, 0x6B, 0x43, 0x1F, 0x5F, 0x92, 0xAE, 0x42}};

  virtual HRESULT WINAPI GetProperties(VDS_PROVIDER_PROP* properties) = 0;
};

struct IVdsPack : IUnknown {
  static constexpr IID kId = {
      0x3B69D7F5, 0x9D94, 0x4648, {0x91, 0xCA, 0x79, 0x93, 0x9B, 0xA2, 0x63, 0xBF}};

  virtual HRESULT WINAPI GetProperties(VDS_PACK_PROP* properties) = 0;
  virtual HRESULT WINAPI GetProvider(IVdsProvider** provider) = 0;
  virtual HRESULT WINAPI QueryVolumes(IEnumVdsObject** volumes) = 0;
  virtual HRESULT WINAPI QueryDisks(IEnumVdsObject** disks) = 0;
  virtual HRESULT WINAPI CreateVolume(VDS_VOLUME_TYPE type, VDS_INPUT_DISK* disks, LONG count,
                                      ULONG stripe_size, IVdsAsync** operation) = 0;
  virtual HRESULT WINAPI AddDisk(GUID disk, VDS_PARTITION_STYLE style, BOOL as_hot_spare) = 0;
  virtual HRESULT WINAPI MigrateDisks(GUID* disks, LONG count, GUID target_pack, BOOL force,
                                      BOOL query_only, HRESULT* results, BOOL* reboot_needed) = 0;
  virtual HRESULT WINAPI ReplaceDisk(GUID old_disk, GUID new_disk, IVdsAsync** operation) = 0;
  virtual HRESULT WINAPI RemoveMissingDisk(GUID disk) = 0;
  virtual HRESULT WINAPI Recover(IVdsAsync** operation) = 0;
};

struct IVdsSwProvider : IUnknown {
  static constexpr IID kId = {
      0x9AA58360, 0xCE33, 0x4F92, {0xB6, 0x58, 0xED, 0x24, 0xB1, 0x44, 0x25, 0xB8}};

  virtual HRESULT WINAPI QueryPacks(IEnumVdsObject** packs) = 0;
  virtual HRESULT WINAPI CreatePack(IVdsPack** pack) = 0;
};

struct IVdsDisk : IUnknown {
  static constexpr IID kId = {
      0x07E5C822, 0xF00C, 0x47A1, {0x8F, 0xCE, 0xB2, 0x44, 0xDA, 0x56, 0xFD, 0x06}};

  virtual HRESULT WINAPI GetProperties(VDS_DISK_PROP* properties) = 0;
  virtual HRESULT WINAPI GetPack(IVdsPack** pack) = 0;
  virtual HRESULT WINAPI GetIdentificationData(void* lun_information) = 0;
  virtual HRESULT WINAPI QueryExtents(VDS_DISK_EXTENT** extents, LONG* count) = 0;
  virtual HRESULT WINAPI ConvertStyle(VDS_PARTITION_STYLE style) = 0;
  virtual HRESULT WINAPI SetFlags(ULONG flags) = 0;
  virtual HRESULT WINAPI ClearFlags(ULONG flags) = 0;
};

struct IVdsDisk2 : IUnknown {
  static constexpr IID kId = {
      0x40F73C8B, 0x687D, 0x4A13, {0x8D, 0x96, 0x3D, 0x7F, 0x2E, 0x68, 0x39, 0x36}};

  virtual HRESULT WINAPI SetSANMode(BOOL enable) = 0;
};

struct IVdsVolume : IUnknown {
  static constexpr IID kId = {
      0x88306BB2, 0xE71F, 0x478C, {0x86, 0xA2, 0x79, 0xDA, 0x20, 0x0A, 0x0F, 0x11}};

  virtual HRESULT WINAPI GetProperties(VDS_VOLUME_PROP* properties) = 0;
  virtual HRESULT WINAPI GetPack(IVdsPack** pack) = 0;
  virtual HRESULT WINAPI QueryPlexes(IEnumVdsObject** plexes) = 0;
  virtual HRESULT WINAPI Extend(VDS_INPUT_DISK* disks, LONG count, IVdsAsync** operation) = 0;
  virtual HRESULT WINAPI Shrink(ULONGLONG bytes, IVdsAsync** operation) = 0;
  virtual HRESULT WINAPI AddPlex(GUID volume, IVdsAsync** operation) = 0;
  virtual HRESULT WINAPI BreakPlex(GUID plex, IVdsAsync** operation) = 0;
  virtual HRESULT WINAPI RemovePlex(GUID plex, IVdsAsync** operation) = 0;
  virtual HRESULT WINAPI Delete(BOOL force) = 0;
};

struct IVdsVolumePlex : IUnknown {
  static constexpr IID kId = {
      0x4DAA0135, 0xE1D1, 0x40F1, {0xAA, 0xA5, 0x3C, 0xC1, 0xE5, 0x32, 0x21, 0xC3}};

  virtual HRESULT WINAPI GetProperties(VDS_VOLUME_PLEX_PROP* properties) = 0;
  virtual HRESULT WINAPI GetVolume(IVdsVolume** volume) = 0;
  virtual HRESULT WINAPI QueryExtents(VDS_DISK_EXTENT** extents, LONG* count) = 0;
};

struct IVdsVolumeMF : IUnknown {
  static constexpr IID kId = {
      0xEE2D5DED, 0x6236, 0x4169, {0x93, 0x1D, 0xB9, 0x77, 0x8C, 0xE0, 0x3D, 0xC6}};

  virtual HRESULT WINAPI GetFileSystemProperties(VDS_FILE_SYSTEM_PROP* properties) = 0;
  virtual HRESULT WINAPI Format(VDS_FILE_SYSTEM_TYPE type, LPWSTR label, DWORD unit_size,
                                BOOL force, BOOL quick, BOOL compress, IVdsAsync** operation) = 0;
  virtual HRESULT WINAPI AddAccessPath(LPWSTR path) = 0;
  virtual HRESULT WINAPI QueryAccessPaths(LPWSTR** paths, LONG* count) = 0;
};

// Null when there is no object, or when it lacks the interface.
template <typename Interface>
ComPtr<Interface> As(IUnknown* object) {
  ComPtr<Interface> result;
  if (object) object->QueryInterface(Interface::kId, reinterpret_cast<void**>(result.put()));
  return result;
}

}  // namespace storage::vds
