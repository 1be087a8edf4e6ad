// The service's session, its listings and its notifications.
#include "tests/machine/services/logical_disk_manager.h"

#include "base/pages.h"
#include "tests/machine/system/pauses.h"

namespace machine {
namespace {

constexpr wchar_t kClass[] = L"{4FB6BB00-3347-11D0-B40A-00AA005FF586}";
constexpr wchar_t kFirstInterface[] = L"{D2D79DF5-3400-11D0-B40B-00AA005FF586}";
constexpr wchar_t kSecondInterface[] = L"{4BDAFC52-FE6A-11D2-93F8-00105A11164A}";
constexpr wchar_t kThirdInterface[] = L"{135698D2-3A37-4D26-99DF-E2BB6AE3AC61}";
constexpr wchar_t kSinkInterface[] = L"{D2D79DF7-3400-11D0-B40B-00AA005FF586}";
constexpr int kObjectsChanged = 3;
constexpr size_t kTaskRecordSize = 56;

void FillTaskRecord(ComArguments& in) { std::ranges::fill(in.OutRecord(kTaskRecordSize), 1); }

}  // namespace

LogicalDiskManager::LogicalDiskManager(Machine& pc)
    : View(pc),
      machine_(pc),
      com_(pc.Equipment<ComRuntime>()),
      disks_(pc.Equipment<DynamicDisks>()),
      disconnection_(Intercept<decltype(CoDisconnectObject)>(
          L"ole32.dll", "CoDisconnectObject", [this](auto original, IUnknown* object, DWORD flags) {
            {
              const Exclusive exclusive;
              if (object && object == sink_identity_) sink_ = nullptr;
            }
            return original(object, flags);
          })) {}

void LogicalDiskManager::Start(Offer offer) {
  const auto object = std::make_shared<ComObject>();
  if (offer != Offer::kThirdVersionOnly) object->push_back(Interface(ldm::kFirst));
  if (offer == Offer::kAllVersions) object->push_back({Guid(kSecondInterface), {}});
  if (offer != Offer::kFirstVersion) object->push_back(Interface(ldm::kThird));
  com_.Serve(Guid(kClass), object);
}

ComInterface LogicalDiskManager::Interface(ldm::Version version) {
  ComInterface table{Guid(version == ldm::kFirst ? kFirstInterface : kThirdInterface), {}};
  for (const auto& rows : {SessionRows(version), ListingRows(version), DiskRows(), PartitionRows(),
                           VolumeRows(), MirrorRows(), PathRows()}) {
    for (const Row& row : rows) {
      table.methods.push_back({version == ldm::kFirst ? row.first_slot : row.third_slot, row.name,
                               row.argument_bytes, [run = row.run](ComArguments& in) {
                                 run(in);
                                 return S_OK;
                               }});
    }
  }
  return table;
}

void LogicalDiskManager::Register(ComArguments& in, ldm::Version version) {
  IUnknown* const client = in.Read<IUnknown*>();
  in.Out<uint32_t>() = 1;
  in.Out<uint32_t>() = 2;
  in.Out<uint64_t>() = 3;
  Require(in.Read<uint32_t>() == (version == ldm::kFirst ? 1 : 3), L"the version's number");
  sink_ = HoldSink(client, Guid(kSinkInterface));
  sink_identity_ = client;
  version_ = version;
}

std::vector<LogicalDiskManager::Row> LogicalDiskManager::SessionRows(ldm::Version version) {
  const auto nothing = [](ComArguments&) {};
  return {
      {71, 68, "Register", 20, [this, version](ComArguments& in) { Register(in, version); }},
      {72, 69, "Unregister", 0, [this](ComArguments&) { sink_ = nullptr; }},
      {73, 70, "Refresh", 0, nothing},
      {74, 71, "Prepare", 0, [this](ComArguments&) { Note(L"Prepare"); }},
      {75, 72, "RefreshFileSystems", 0, nothing},
      {68, 65, "QueryTask", 12,
       [this](ComArguments& in) {
         Note(L"QueryTask " + std::to_wstring(in.Read<uint64_t>()));
         FillTaskRecord(in);
       }},
      {69, 66, "AbortTask", 8,
       [this](ComArguments& in) { Note(L"AbortTask " + std::to_wstring(in.Read<uint64_t>())); }},
  };
}

template <typename Info>
void LogicalDiskManager::ReplyList(ComArguments& in, ldm::Version version,
                                   const std::vector<Info>& infos) {
  base::Bytes array;
  for (const Info& info : infos) base::Append(array, info.Encode(version).WithPointers(com_));
  in.Out<uint32_t>() = infos.size();
  in.Out<void*>() = infos.empty() ? nullptr : com_.Allocate(array);
}

std::vector<LogicalDiskManager::Row> LogicalDiskManager::ListingRows(ldm::Version version) {
  const auto list = [this, version](auto infos) {
    return [this, version, infos](ComArguments& in) {
      ReplyList(in, version, std::invoke(infos, this));
    };
  };
  return {
      {3, 3, "EnumDisks", 8, list(&View::Disks)},
      {4, 4, "EnumRegions", 16,
       [this, version](ComArguments& in) {
         ReplyList(in, version, Regions(DiskOf(in.Read<uint64_t>())));
       }},
      {13, 13, "EnumOtherVolumes", 8, list([](View*) { return std::vector<ldm::VolumeInfo>{}; })},
      {28, 27, "EnumVolumes", 8, list(&View::Volumes)},
      {24, 24, "EnumFileSystems", 8, list(&View::FileSystems)},
      {21, 21, "EnumDriveLetters", 8, list(&View::Letters)},
      {78, 75, "EnumAccessPaths", 8, list(&View::access_paths)},
      {33, 32, "GetVolumeName", 16,
       [this](ComArguments& in) {
         const DynamicVolume& volume = VolumeOf(in.Read<uint64_t>());
         if (!volume.IsRunning()) throw Refusal{HRESULT_FROM_WIN32(ERROR_NOT_READY)};
         in.Out<uint32_t>() = volume.GuidPath().size() + 1;
         in.Out<wchar_t*>() = com_.AllocateText(volume.GuidPath());
       }},
  };
}

void LogicalDiskManager::Hang(const std::string& method) {
  constexpr DWORD kFastTime = 10'000;
  Pauses& pauses = machine_.Equipment<Pauses>();
  com_.Delay(method, [this, &pauses] {
    hanging.Set();
    if (time_runs.Wait(0)) pauses.skipped += kFastTime;
    return !let_go.Wait(0);
  });
}

std::vector<std::wstring> LogicalDiskManager::TakeRequests() {
  const Exclusive exclusive;
  return std::exchange(requests_, {});
}

void LogicalDiskManager::FinishTask(ComArguments& in) {
  FillTaskRecord(in);
  base::Bytes changes;
  const auto add = [&](ldm::ObjectType type, const auto& info) {
    base::Append(changes, ldm::Change(type, ldm::kModified, info.Encode(version_)));
  };
  add(ldm::kTask, ldm::TaskInfo{.percent = 50, .state = ldm::TaskInfo::kRunning});
  for (const auto& disk : Disks()) add(ldm::kDisk, disk);
  for (const auto& volume : Volumes()) add(ldm::kVolume, volume);
  if (ends_tasks) add(ldm::kTask, ldm::TaskInfo{});
  courier_.Post(during_task);
  Post(std::move(changes));
}

// A delivery holds its reference until it is over, even when the client has unregistered meanwhile.
// The bytes end where their pages do, so that reading past them crashes.
void LogicalDiskManager::Post(base::Bytes changes, HRESULT* answer) {
  const Exclusive exclusive;
  if (!sink_) return;
  courier_.Post([sink = sink_, changes = std::move(changes), answer]() mutable {
    constexpr size_t kPage = 4096;
    const size_t readable = base::RoundUp(changes.size(), kPage);
    const base::Pages pages{readable + kPage};
    DWORD old = 0;
    VirtualProtect(pages.data() + readable, kPage, PAGE_NOACCESS, &old);
    uint8_t* const buffer = pages.data() + readable - changes.size();
    std::ranges::copy(changes, buffer);
    const HRESULT result = CallSlot(sink.get(), kObjectsChanged, changes.size(), buffer);
    if (answer) *answer = result;
    sink = nullptr;
  });
}

HRESULT LogicalDiskManager::Notify(base::Bytes changes) {
  HRESULT answer = CO_E_OBJNOTCONNECTED;
  Post(std::move(changes), &answer);
  Drain();
  return answer;
}

}  // namespace machine
