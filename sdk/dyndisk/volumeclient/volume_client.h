// The client of the logical disk manager, the disk-management service before Windows 5.2.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/event.h"
#include "base/handle.h"
#include "sdk/dyndisk/volumeclient/object_cache.h"
#include "sdk/dyndisk/volumeclient/service.h"

namespace volumeclient {

using DiskList = std::vector<CDisk>;
using SizeList = std::vector<uint64_t>;

// What a new volume or partition gets besides its space. By default: nothing.
struct VolumeSetup {
  wchar_t letter = 0;
  uint32_t format = 0;        // The service's number of a file system; 0 leaves the space raw.
  uint32_t cluster_size = 0;  // 0 lets the service choose.
  bool compress = false;
  bool quick = false;
  std::wstring file_system_name = {};
  std::optional<std::wstring> label = {};
};

// Only S_OK is success. An operation whose arguments do not suit it returns kInvalidParameter
// without a call, and one on an unconnected client E_NOINTERFACE. Operations only start their task
// and leave the cache alone: the service reports what changed, and when the task has ended.
//
// The reference count never deletes the client; its owner does.
class CVolumeClient final : public IDMNotify, public ObjectCache {
 public:
  CVolumeClient();
  ~CVolumeClient();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE ObjectsChanged(DWORD byte_count, BYTE* buffer) override;

  // Connects, once, in the process's multithreaded apartment, which the client's thread joins. The
  // event is signalled whenever a task ends and must outlive the client.
  HRESULT Connect(HANDLE task_event);
  bool IsConnected() const { return connection_result_ == S_OK; }
  // Whether the connection was given up while the service had not answered, and it still has not.
  // Such a client must not be deleted, as its thread would still use it, but abandoned.
  bool IsStuck() const;
  // Hands a client that is stuck to its thread, which deletes it and ends once the service has
  // answered. The task event is no longer used then. False when the client is not stuck, or no
  // longer: its owner deletes it.
  bool Abandon();
  // Reads the cache anew. After a failure it is partly filled and not linked.
  HRESULT Refresh();
  // Counts the moves of the tasks' progress, so that a waiter can tell progress from silence, and
  // from the same progress told again.
  ULONG TaskNews() const { return task_news_; }
  // Follows the conversion of a disk and the import of a group.
  HRESULT Prepare();

  // For marshalling: the variable of the oldest interface held (null without one), and that of the
  // third version, through which the calls go whenever it is held.
  IUnknown** GetInterfacePointer();
  IID GetInterfaceId() const;
  IUnknown** GetThirdInterfacePointer() { return third_.address(); }
  // The stream in which the client's thread has put the interface of one of these variables, for
  // the first thread that is to use it; the caller owns it. Null when there is none.
  IStream* TakeStream(IUnknown** variable);
  // The newest version held; 0 without a connection.
  int GetInterfaceLevel() const;
  bool IsServerEdition() const { return os_version_.wProductType != VER_NT_WORKSTATION; }

  // Disks
  HRESULT WriteMbrSignature(const CLDMObject& disk);
  // kNotSupported where the system has no GPT disks.
  HRESULT WriteGptSignature(const CLDMObject& disk);
  // Converts a basic disk into a dynamic one.
  HRESULT InitializeDisk(const CDisk& disk);
  // Converts an empty dynamic disk back.
  HRESULT UninitializeDisk(const CDisk& disk);
  HRESULT RemoveDisk(const CDisk& disk);
  HRESULT ReconnectDisk(const CDisk& disk);
  // Asks for the group of every disk and returns the first failure.
  HRESULT ImportDiskGroup(const DiskList& disks);
  // Reads the task with the object's identifier and ends it. Does not wait for a call in progress.
  HRESULT AbortTask(const CLDMObject& object);

  // Partitions. The first two return kPartitionTableFull when no entry is left.
  HRESULT CreatePartition(const CRegion& free_space, uint64_t size, const VolumeSetup& setup = {});
  HRESULT CreateExtendedPartition(const CRegion& free_space, uint64_t size);
  HRESULT CreatePartitionAssignAndFormat(const CRegion& region, uint64_t size,
                                         const VolumeSetup& setup);
  HRESULT DeletePartition(const CRegion& partition, uint32_t force);
  HRESULT DeleteExtendedPartition(const CRegion& extended, bool with_logical_drives,
                                  uint32_t force);
  HRESULT MarkActive(const CRegion& partition);

  // Volumes. `sizes` holds what each of the disks gives.
  HRESULT CreateVolume(VolumeLayout layout, uint64_t size, const DiskList& disks,
                       const SizeList& sizes, const VolumeSetup& setup = {});
  // A simple, a striped, a mirrored and a RAID-5 volume.
  HRESULT CreateVolumeFromRegions(const CDisk& disk, uint64_t size);
  HRESULT CreateVolumeFromRegions(const DiskList& disks, uint64_t size);
  HRESULT CreateVolumeFromRegions(const CDisk& first, const CDisk& second, uint64_t size);
  HRESULT CreateVolumeFromRegions(const DiskList& disks, uint64_t column_size, uint64_t total);
  HRESULT CreateSpannedVolume(const DiskList& disks, const SizeList& sizes, uint64_t total);
  HRESULT GrowVolume(const CVolume& volume, uint64_t new_size, const DiskList& disks,
                     const SizeList& sizes, uint32_t force);
  HRESULT DeleteVolume(const CVolume& volume, uint32_t force);
  HRESULT AddMirror(const CVolume& volume, const CDisk& disk);
  HRESULT RemoveMirror(const CVolume& volume, const CDisk& disk);
  HRESULT SplitMirror(const CVolume& volume, const CDisk& disk, wchar_t letter);
  HRESULT ReplaceRaid5Member(const CVolume& volume, const CDisk& disk);
  HRESULT VolumeClientOnlyOperation(const CVolume& volume);

  // Drive letters, in either case
  HRESULT AssignDriveLetter(wchar_t letter, ObjectPair object);
  HRESULT FreeDriveLetter(wchar_t letter, ObjectPair object);

  // Access paths. The service does not report their changes, so these read them anew and signal
  // the task event themselves. A path to delete must be in the cache.
  HRESULT AddAccessPath(const CLDMObject& object, const std::wstring& text);
  HRESULT DeleteAccessPath(const CAccessPath& path);
  HRESULT DeleteAccessPath(std::wstring_view text);
  // Deletes the paths that have the file system at that end. Returns how many went.
  size_t DeleteAccessPaths(const CFileSystem& file_system, CAccessPath::End end);
  // The bare request: for any path, and without reading the paths anew.
  HRESULT SendDeleteAccessPath(const CAccessPath& path);

 private:
  static constexpr HRESULT kNotTried = -1;
  static constexpr HRESULT kGivenUp = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

  static DWORD WINAPI Run(void* self);
  // True when the client has been abandoned to the thread.
  bool ThreadProc();
  HRESULT ConnectServer();
  void PutIntoStreams();
  void Disconnect();
  HRESULT Register();
  void Unregister();
  void StopThread();
  bool SupportsGpt() const;

  // Once the bound of this thread's calls has run out, the service is asked nothing more: a call
  // that was cancelled and passed over, as that of a volume's name, would leave a listing that
  // looks whole, and a call that would answer at once after it would not be cancelled.
  static bool OutOfTime();

  template <typename Signature, typename... Arguments>
  HRESULT CallUnlocked(const Signature& operation, Arguments... arguments) const {
    if (OutOfTime()) return RPC_E_CALL_CANCELED;
    const auto& service = version_ == Version::kThird ? third_ : first_;
    return service ? operation.Call(*service, version_, arguments...) : E_NOINTERFACE;
  }

  template <typename Signature, typename... Arguments>
  HRESULT Call(const Signature& operation, Arguments... arguments) const {
    const base::ScopedLock held{lock()};
    return CallUnlocked(operation, arguments...);
  }

  template <typename Signature, typename... Arguments>
  HRESULT Start(const Signature& operation, Arguments... arguments) const {
    TaskRecord task{};
    return Call(operation, arguments..., &task);
  }

  template <typename Signature, typename... Arguments>
  HRESULT StartWithSetup(const Signature& operation, const VolumeSetup& setup,
                         Arguments... arguments) const {
    const base::ScopedLock held{lock()};
    const std::optional<OwnedSetup> owned = DescribeSetup(setup);
    return owned ? Start(operation, arguments..., owned->arguments) : kOutOfMemory;
  }

  struct OwnedSetup {
    SetupArguments arguments;
    storage::TaskText label;
    storage::TaskText file_system_name;
  };
  std::optional<OwnedSetup> DescribeSetup(const VolumeSetup& setup) const;
  // Zeros for a letter that is not cached.
  LetterArguments DescribeLetter(wchar_t letter) const;
  HRESULT ChangeDriveLetter(const decltype(slot::kAssignDriveLetter)& operation, wchar_t letter,
                            ObjectPair object);
  HRESULT CreateVolumeOfEqualMembers(VolumeLayout layout, uint64_t size, const DiskList& disks,
                                     uint64_t member_size);
  bool HasFreeEntry(const CDisk& disk) const;
  HRESULT DeleteCachedAccessPath(const CAccessPath* path);
  void RereadAccessPaths();

  template <typename Record, typename Signature, typename... Arguments>
  HRESULT List(std::vector<Record>& records, const Signature& listing, Arguments... arguments);
  template <typename Object, typename Signature, typename... Arguments>
  HRESULT Enumerate(const Signature& listing, Arguments... arguments);
  HRESULT EnumerateNamedVolumes(const Listing<>& listing);
  HRESULT EnumerateAll();
  HRESULT EnumDisks();
  HRESULT EnumRegions();
  HRESULT EnumVolumes();
  HRESULT EnumVolumes2();
  HRESULT EnumFileSystems();
  HRESULT EnumDriveLetters();
  HRESULT EnumAccessPaths();

  struct Change;
  void Apply(const Change& change);
  template <typename Record>
  void ApplyTo(const Change& change, void (ObjectCache::*remove)(ObjectId));
  void ApplyToRegion(const Change& change);
  void ApplyToTask(base::ByteSpan record);
  void SignalTaskEnd() const {
    if (const HANDLE event = task_event_) SetEvent(event);
  }

  std::atomic<HRESULT> connection_result_ = kNotTried;
  // Whether the thread knows the connection's result, or the client has been left to it before.
  enum Handover : int { kOwned, kSettled, kAbandoned };
  std::atomic<int> handover_ = kOwned;
  base::Event stop_event_{base::Event::kManualReset};
  base::Event done_event_{base::Event::kAutoReset};
  std::atomic<HANDLE> task_event_ = nullptr;
  std::atomic<ULONG> task_news_ = 0;
  // What the last task record said, on the thread that hears of them.
  std::optional<std::pair<int32_t, uint32_t>> last_task_;  // percent and state
  Version version_ = Version::kFirst;
  storage::ComPtr<IUnknown> first_;
  storage::ComPtr<IUnknown> second_;
  storage::ComPtr<IUnknown> third_;
  IStream* first_stream_ = nullptr;
  IStream* third_stream_ = nullptr;
  OSVERSIONINFOEXW os_version_{};
  SYSTEM_INFO system_info_{};
  base::CriticalSection reference_lock_;
  ULONG references_ = 0;
  base::Event unreferenced_{base::Event::kManualReset};
  // The library stays loaded while its thread runs and the service knows its sink.
  base::UniqueModule module_;
  base::UniqueHandle thread_;
};

}  // namespace volumeclient
