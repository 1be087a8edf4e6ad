// The Virtual Disk Service, over the machine's DynamicDisks:
//
//   auto& service = pc.Equipment<VirtualDiskService>();
//   service.Start();
//
// It has a provider for basic disks and one for dynamic disks, and is not ready until a client has
// waited for it. What the disks cannot do is the result of the operation, not of the call that
// starts it. For ComRuntime::Fail, a method that several interfaces have is named with its own:
// "Disk.GetProperties". It brings Pauses along, for a client leaves a new loader alone a while.
#pragma once

#include "tests/machine/services/com.h"
#include "tests/machine/services/courier.h"
#include "tests/machine/services/vds_view.h"

namespace machine {

class Pauses;

class VirtualDiskService : public vds::View {
 public:
  enum ObjectType : uint32_t { kVolumeObject = 11, kDiskObject = 13 };

  // Of the volume that is concerned, unless another is named.
  struct Notification {
    uint32_t event;
    uint32_t percent;
    uint32_t target = kVolumeObject;
    GUID volume{};
  };
  static constexpr uint32_t kArrived = 4;
  static constexpr uint32_t kModified = 6;
  static constexpr uint32_t kRebuilding = 7;

  explicit VirtualDiskService(Machine& pc);

  void Start();
  // The method's calls never return, unless the client cancels them. Meanwhile the machine's time
  // passes fast, so that the client's patience runs out at once.
  void Hang(const std::string& method);
  // From now on an asynchronous operation takes that long to end, by the machine's time, which
  // passes fast while a client waits for it. Its progress moves evenly meanwhile, stands still
  // halfway, or goes back and forth there, one step each time that it is asked. Each one takes
  // effect at once, as before. `meanwhile` runs now and then on the waiter's thread.
  enum class Pace { kEven, kStill, kWavering };
  void TakeLong(
      DWORD duration, Pace pace, std::function<void()> meanwhile = [] {});
  // Ends the service's process: what a client holds of it no longer answers, but it loads again.
  void Crash() { ++generation_; }
  // The sink registered last, of those that are. Null while none is.
  IUnknown* sink() const { return sinks_.empty() ? nullptr : sinks_.rbegin()->second.get(); }

  // The changes that the client has asked for since the last time, with the arguments that the
  // state of the disks does not show: "CreateVolume stripe=65536".
  std::vector<std::wstring> TakeRequests();

  static base::Bytes Encode(const std::vector<Notification>& notifications);
  // Has the records delivered to the sink in one call, from the service's thread.
  void Notify(const std::vector<Notification>& notifications);
  // Waits for the notifications that are on their way.
  void Drain() { courier_.Drain(); }

  // What follows the creation of a mirror or a RAID-5 volume and the addition of a plex: first the
  // function, on the service's thread, and then the notifications. A plex that is removed or split
  // off starts no rebuild; the volume is reported as modified, and one that is split off as
  // arrived.
  std::function<void()> during_rebuild = [] {};
  std::vector<Notification> rebuild{{kRebuilding, 50}, {kRebuilding, 100}};

  // The folders on which volumes are mounted.
  std::multimap<const Device*, std::wstring> mount_points;
  // Dynamic volumes go by their GUID paths, not by paths to their devices.
  bool names_by_guid = false;
  // What a call for properties answers when all is well.
  HRESULT properties_result = S_OK;
  // How long the service takes to become ready once it is loaded, by GetTickCount; INFINITE for
  // never. A client that waits for it then hangs, as with Hang.
  DWORD startup_time = 1000;

 private:
  using Object = std::shared_ptr<ComObject>;
  using Args = ComArguments;

  struct Row {
    int slot;
    const char* name;
    size_t argument_bytes;
    std::function<HRESULT(Args&)> run;
  };
  struct Table {
    const wchar_t* id;
    std::vector<Row> rows;
  };

  // The type of a volume is this plus its Layout.
  static constexpr uint32_t kSimpleVolume = 10;

  enum OutputType : uint32_t {
    kCreated = 1,
    kExtended,
    kShrunk,
    kPlexAdded,
    kPlexBroken,
    kPlexRemoved,
    kRecovered = 8
  };

  // What an asynchronous operation tells at its end.
  struct Outcome {
    uint32_t type;
    DynamicVolume* new_volume = nullptr;
  };

  Object NewObject(const std::vector<Table>& tables);
  Object ServiceObject();
  Object ProviderObject(bool dynamic);
  Object PackObject(const vds::Pack& pack);
  Object DiskObject(ManagedDisk& disk);
  Object VolumeObject(const vds::VolumeInfo& volume);
  Object PlexObject(const vds::Plex& plex);
  std::vector<Row> SessionRows();
  std::vector<Row> VolumeChangeRows(DynamicVolume& volume);
  std::vector<Row> FileSystemRows(const vds::VolumeInfo& volume);

  // These fill the out arguments.
  HRESULT ReplyObject(Args& in, Object object, const wchar_t* interface_id = nullptr);
  HRESULT ReplyEnumeration(Args& in, std::vector<Object> objects);
  HRESULT ReplyDisks(Args& in, const vds::Pack& pack);
  HRESULT ReplyExtents(Args& in, const std::vector<vds::Extent>& extents);
  HRESULT ReplyDiskProperties(Args& in, const ManagedDisk& disk);
  HRESULT ReplyVolumeProperties(Args& in, const vds::VolumeInfo& volume);
  HRESULT ReplyOperation(Args& in, const std::function<Outcome()>& operation);

  std::vector<Member> ReadMembers(Args& in, const GUID& plex);
  HRESULT CreateVolume(Args& in, const vds::Pack& pack);
  HRESULT MigrateDisks(Args& in, const vds::Pack& source);
  void Migrate(ManagedDisk& disk, const vds::Pack& source, const GUID& target);
  HRESULT AddPlex(Args& in, DynamicVolume& volume);
  HRESULT TakePlex(Args& in, DynamicVolume& volume, bool keep);

  void Note(std::wstring request) { requests_.push_back(std::move(request)); }
  bool IsReady();
  void NeedReady();
  void Rebuild(const DynamicVolume& volume);
  // Notifies without delay.
  void Notify(const DynamicVolume& volume, std::vector<Notification> notifications);

  ComRuntime& com_;
  Pauses& pauses_;
  int generation_ = 0;
  bool ready_ = false;
  DWORD loaded_at_ = 0;
  // Of the asynchronous operations.
  DWORD operation_time_ = 0;
  Pace operation_pace_ = Pace::kEven;
  DWORD operation_began_ = 0;
  std::vector<vds::Pack> new_packs_;
  std::map<uint32_t, std::shared_ptr<IUnknown>> sinks_;  // by cookie
  uint32_t cookie_ = 0;
  std::vector<std::wstring> requests_;
  Courier courier_;
};

}  // namespace machine
