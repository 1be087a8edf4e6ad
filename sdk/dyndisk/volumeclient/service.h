// The binary interface of the logical disk manager's volume-client service. Most of its slots are
// never called, so an operation is declared by its slot numbers and its argument types.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "sdk/dyndisk/com.h"
#include "sdk/dyndisk/volumeclient/objects.h"

namespace volumeclient {

inline constexpr CLSID kServiceClass = {
    0x4FB6BB00, 0x3347, 0x11D0, {0xB4, 0x0A, 0x00, 0xAA, 0x00, 0x5F, 0xF5, 0x86}};
inline constexpr IID kIVolumeClient = {
    0xD2D79DF5, 0x3400, 0x11D0, {0xB4, 0x0B, 0x00, 0xAA, 0x00, 0x5F, 0xF5, 0x86}};
inline constexpr IID kIVolumeClient2 = {
    0x4BDAFC52, 0xFE6A, 0x11D2, {0x93, 0xF8, 0x00, 0x10, 0x5A, 0x11, 0x16, 0x4A}};
inline constexpr IID kIVolumeClient3 = {
    0x135698D2, 0x3A37, 0x4D26, {0x99, 0xDF, 0xE2, 0xBB, 0x6A, 0xE3, 0xAC, 0x61}};
inline constexpr IID kIDMNotify = {
    0xD2D79DF7, 0x3400, 0x11D0, {0xB4, 0x0B, 0x00, 0xAA, 0x00, 0x5F, 0xF5, 0x86}};

// What the service calls, on a thread of its choosing, when its objects change.
struct IDMNotify : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ObjectsChanged(DWORD byte_count, BYTE* buffer) = 0;
};

// The client's own refusals are plain Windows errors, which FAILED() takes for successes: compare
// every result of this namespace with S_OK.
inline constexpr HRESULT kInvalidParameter = ERROR_INVALID_PARAMETER;
inline constexpr HRESULT kOutOfMemory = ERROR_NOT_ENOUGH_MEMORY;
inline constexpr HRESULT kNotSupported = ERROR_NOT_SUPPORTED;
inline constexpr HRESULT kPartitionTableFull = ERROR_HANDLE_DISK_FULL;

template <typename Action>
HRESULT OrOutOfMemory(Action action) {
  try {
    return action();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

// Room for the service's account of the task that an operation starts. Nothing here reads it.
struct TaskRecord {
  uint64_t words[16];
};

struct ObjectPair {
  ObjectId id;
  ObjectState state;
};

inline ObjectPair PairOf(const CLDMObject& object) {
  return {object.GetId(), object.GetLastKnownState()};
}

struct VolumeDescription {
  uint32_t type;
  VolumeLayout layout;
  uint64_t reserved;
  uint64_t size;
  ObjectState state;
};
static_assert(sizeof(VolumeDescription) == 32);

// A file-system record with only the fields that a request fills.
struct FormatDescription {
  uint64_t unused[4];
  uint32_t cluster_size;
  uint32_t flags;
  uint64_t unused_state[2];
  uint32_t format;
  uint32_t name_length;  // With the terminator.
  wchar_t* name;
};
static_assert(sizeof(FormatDescription) == 72 && offsetof(FormatDescription, format) == 56);

// Runs of arguments that several operations share. They lie on the stack as they stand here.
#pragma pack(push, 4)
struct LetterArguments {
  uint32_t letter;
  ObjectState state;
};

struct SetupArguments {
  LetterArguments letter;
  uint32_t label_length;  // With the terminator.
  wchar_t* label;
  FormatDescription format;
  uint32_t quick;
  uint32_t has_label;
};
#pragma pack(pop)
static_assert(sizeof(LetterArguments) == 12 && sizeof(SetupArguments) == 100);

template <typename... Arguments>
struct Operation {
  int first_slot;
  int third_slot;

  HRESULT Call(IUnknown& service, Version version, Arguments... arguments) const {
    using Method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Arguments...);
    const Method* table = nullptr;
    std::memcpy(&table, static_cast<const void*>(&service), sizeof table);
    return table[version == Version::kThird ? third_slot : first_slot](&service, arguments...);
  }
};

// An operation that starts a task.
template <typename... Arguments>
using Task = Operation<Arguments..., TaskRecord*>;

// An operation that returns a count and an array of records in task memory.
template <typename... Arguments>
using Listing = Operation<Arguments..., uint32_t*, uint8_t**>;

namespace slot {

// For an operation whose arguments differ between the versions.
inline constexpr int kNone = -1;

inline constexpr Operation<IUnknown*, uint64_t*, uint64_t*, uint64_t*, uint32_t> kRegister{71, 68};
inline constexpr Operation<> kUnregister{72, 69};
inline constexpr Operation<> kRefresh{73, 70};
inline constexpr Operation<> kPrepare{74, 71};
inline constexpr Operation<> kRefreshFileSystems{75, 72};
inline constexpr Operation<ObjectId, TaskRecord*> kQueryTask{68, 65};
inline constexpr Operation<ObjectId> kAbortTask{69, 66};

inline constexpr Listing<> kEnumDisks{3, 3};
inline constexpr Listing<ObjectId> kEnumRegions{4, 4};
inline constexpr Listing<> kEnumVolumes{13, 13};
inline constexpr Listing<> kEnumVolumes2{28, 27};
inline constexpr Listing<> kEnumFileSystems{24, 24};
inline constexpr Listing<> kEnumDriveLetters{21, 21};
inline constexpr Listing<> kEnumAccessPaths{78, 75};
inline constexpr Operation<ObjectId, uint32_t*, wchar_t**> kGetVolumeName{33, 32};

inline constexpr Task<ObjectPair> kWriteSignature{9, kNone};
inline constexpr Task<ObjectId, PartitionStyle, ObjectState> kWriteSignatureOfStyle{kNone, 9};
inline constexpr Task<ObjectPair> kInitializeDisk{39, kNone};
inline constexpr Task<ObjectId, PartitionStyle, ObjectState> kInitializeDiskOfStyle{kNone, 41};
inline constexpr Task<ObjectPair> kUninitializeDisk{40, 42};
inline constexpr Task<ObjectId> kReconnectDisk{41, 43};
inline constexpr Task<uint32_t, const wchar_t*> kImportDiskGroup{43, 44};

inline constexpr Task<RegionDescription> kCreateExtendedPartition{5, 5};
inline constexpr Task<RegionDescription, SetupArguments> kCreatePartition{7, 7};
inline constexpr Task<RegionDescription, uint32_t> kDeletePartition{8, 8};
inline constexpr Task<ObjectPair> kMarkActive{10, 10};
inline constexpr Task<RegionDescription, SetupArguments> kCreatePartitionAssignAndFormat{26, 26};

inline constexpr Task<VolumeDescription, uint32_t, DiskDescription*, SetupArguments> kCreateVolume{
    32, 31};
inline constexpr Task<ObjectId, VolumeDescription, uint32_t, DiskDescription*, uint32_t>
    kGrowVolume{34, 33};
inline constexpr Task<ObjectId, uint32_t, ObjectState> kDeleteDynamicVolume{35, 34};
inline constexpr Task<ObjectId, uint32_t, ObjectState> kDeleteOtherVolume{15, 15};
inline constexpr Task<ObjectPair, DiskDescription, uint64_t*, uint64_t*> kAddMirror{36, 38};
inline constexpr Task<ObjectPair, ObjectPair> kRemoveMirror{37, 39};
inline constexpr Task<ObjectPair, ObjectPair, LetterArguments> kSplitMirror{38, 40};
inline constexpr Task<ObjectPair, ObjectPair> kReplaceRaid5Member{51, 48};
inline constexpr Task<ObjectPair> kVolumeClientOnlyOperation{52, 49};

inline constexpr Task<uint32_t, uint32_t, ObjectState, ObjectPair> kAssignDriveLetter{22, 22};
inline constexpr Task<uint32_t, uint32_t, ObjectState, ObjectPair> kFreeDriveLetter{23, 23};
inline constexpr Operation<uint32_t, const wchar_t*, ObjectId> kAddAccessPath{80, kNone};
inline constexpr Operation<ObjectId, uint32_t, wchar_t*> kDeleteAccessPath{81, 78};

}  // namespace slot
}  // namespace volumeclient
