// The service's loader, its session, its enumerations and its notifications.
#include "tests/machine/services/virtual_disk_service.h"

#include "tests/machine/system/pauses.h"

namespace machine {
namespace {

constexpr wchar_t kLoaderClass[] = L"{9c38ed61-d565-4728-aeee-c80952f0ecde}";
constexpr wchar_t kLoader[] = L"{e0393303-90d4-4a97-ab71-e9b671ee2729}";
constexpr wchar_t kService[] = L"{0818a8ef-9ba9-40d8-a6f9-e22833cc771e}";
constexpr wchar_t kEnumeration[] = L"{118610b7-8d94-4030-b5b8-500889788e4e}";
constexpr wchar_t kAsync[] = L"{d5d23b6d-5a55-4492-9889-397a3c2d2dbc}";
constexpr wchar_t kSink[] = L"{8326cd1d-cf59-4936-b786-5efc08798e25}";

constexpr HRESULT kServerUnavailable = 0x800706BA;
constexpr HRESULT kNotInitialized = 0x80042401;
// The operations of the machine are over before anyone could cancel them.
constexpr HRESULT kCancelTooLate = 0x80042403;
constexpr uint32_t kSoftwareProviders = 0x1;
constexpr int kOnNotify = 3;
constexpr size_t kNotificationSize = 48;

}  // namespace

VirtualDiskService::VirtualDiskService(Machine& pc)
    : View(pc), com_(pc.Equipment<ComRuntime>()), pauses_(pc.Equipment<Pauses>()) {}

void VirtualDiskService::Start() {
  const auto load = [this](Args& in) {
    Require(in.Read<wchar_t*>() == nullptr, L"no computer's name");
    ready_ = false;
    loaded_at_ = GetTickCount();
    return ReplyObject(in, ServiceObject(), kService);
  };
  com_.Serve(Guid(kLoaderClass), std::make_shared<ComObject>(
                                     ComObject{{Guid(kLoader), {{3, "LoadService", 8, load}}}}));
  if (startup_time == INFINITE) Hang("WaitForServiceReady");
}

void VirtualDiskService::Hang(const std::string& method) {
  constexpr DWORD kFastTime = 10'000;
  com_.Hang(method, [this] { pauses_.skipped += kFastTime; });
}

void VirtualDiskService::TakeLong(DWORD duration, Pace pace, std::function<void()> meanwhile) {
  constexpr DWORD kStep = 1000;
  {
    const Exclusive exclusive;
    operation_time_ = duration;
    operation_pace_ = pace;
  }
  com_.Delay("Wait", [this, meanwhile = std::move(meanwhile)] {
    meanwhile();
    pauses_.skipped += kStep;
    const Exclusive exclusive;
    return GetTickCount() - operation_began_ < operation_time_;
  });
}

VirtualDiskService::Object VirtualDiskService::NewObject(const std::vector<Table>& tables) {
  const auto object = std::make_shared<ComObject>();
  for (const Table& table : tables) {
    ComInterface& offered = object->emplace_back(ComInterface{Guid(table.id), {}});
    for (const Row& row : table.rows) {
      offered.methods.push_back({row.slot, row.name, row.argument_bytes,
                                 [this, run = row.run, born = generation_](Args& in) {
                                   return born == generation_ ? run(in) : kServerUnavailable;
                                 }});
    }
  }
  return object;
}

bool VirtualDiskService::IsReady() {
  if (!ready_ && startup_time != INFINITE && GetTickCount() - loaded_at_ >= startup_time) {
    ready_ = true;
  }
  return ready_;
}

void VirtualDiskService::NeedReady() {
  if (!IsReady()) throw Refusal{kNotInitialized};
}

std::vector<VirtualDiskService::Row> VirtualDiskService::SessionRows() {
  const auto rescan = [this](Args&) { return IsReady() ? S_OK : kNotInitialized; };
  return {
      {3, "IsServiceReady", 0, [this](Args&) { return IsReady() ? S_OK : S_FALSE; }},
      {4, "WaitForServiceReady", 0,
       [this](Args&) {
         ready_ = true;
         return S_OK;
       }},
      {12, "Reenumerate", 0, rescan},
      {13, "Refresh", 0, rescan},
      {15, "Advise", 8,
       [this](Args& in) {
         std::shared_ptr<IUnknown> sink = HoldSink(in.Read<IUnknown*>(), Guid(kSink));
         sinks_[in.Out<uint32_t>() = ++cookie_] = std::move(sink);
         return S_OK;
       }},
      {16, "Unadvise", 4,
       [this](Args& in) {
         Require(sinks_.erase(in.Read<uint32_t>()) == 1, L"the cookie of a registration");
         return S_OK;
       }},
  };
}

VirtualDiskService::Object VirtualDiskService::ServiceObject() {
  std::vector<Row> rows = SessionRows();
  rows.push_back({6, "QueryProviders", 8, [this](Args& in) {
                    NeedReady();
                    Require(in.Read<uint32_t>() == kSoftwareProviders,
                            L"the mask for software providers");
                    return ReplyEnumeration(in, {ProviderObject(false), ProviderObject(true)});
                  }});
  rows.push_back({8, "QueryUnallocatedDisks", 4, [this](Args& in) {
                    NeedReady();
                    return ReplyDisks(in, {});
                  }});
  rows.push_back({9, "GetObject", 24, [this](Args& in) {
                    const auto id = in.Read<GUID>();
                    const auto type = in.Read<uint32_t>();
                    Require(type == kVolumeObject || type == kDiskObject,
                            L"the type of a volume or of a disk");
                    return ReplyObject(in, type == kDiskObject
                                               ? DiskObject(FindDisk(id))
                                               : VolumeObject(Describe(FindVolume(id))));
                  }});
  return NewObject({{kService, rows}});
}

HRESULT VirtualDiskService::ReplyObject(Args& in, Object object, const wchar_t* interface_id) {
  IUnknown*& out = in.Out<IUnknown*>();
  out = com_.NewReference(std::move(object), interface_id ? Guid(interface_id) : IID_IUnknown);
  return S_OK;
}

HRESULT VirtualDiskService::ReplyEnumeration(Args& in, std::vector<Object> objects) {
  const auto next = [this, objects, position = std::make_shared<size_t>()](Args& in) {
    const auto wanted = in.Read<uint32_t>();
    IUnknown** const out = &in.Out<IUnknown*>(wanted);
    uint32_t& fetched = in.Out<uint32_t>();
    for (fetched = 0; fetched < wanted && *position < objects.size(); ++fetched) {
      out[fetched] = com_.NewReference(objects[(*position)++], IID_IUnknown);
    }
    return fetched == wanted ? S_OK : S_FALSE;
  };
  return ReplyObject(in, NewObject({{kEnumeration, {{3, "Next", 12, next}}}}), kEnumeration);
}

HRESULT VirtualDiskService::ReplyOperation(Args& in, const std::function<Outcome()>& operation) {
  HRESULT result = S_OK;
  Outcome outcome{};
  try {
    outcome = operation();
  } catch (const Refusal& refusal) {
    result = refusal.status();
  }
  const auto wait = [=, this](Args& in) {
    in.Out<HRESULT>() = result;
    const base::MutableByteSpan output = in.OutRecord(32);
    base::Store(output, 0, outcome.type);
    if (outcome.new_volume) {
      base::Store(output, 8,
                  com_.NewReference(VolumeObject(Describe(*outcome.new_volume)), IID_IUnknown));
    }
    return S_OK;
  };
  const auto cancel = [](Args&) { return kCancelTooLate; };
  // The result is that of the operation, once it has ended.
  const auto status = [=, this, looks = uint32_t{0}](Args& in) mutable {
    constexpr uint32_t kComplete = 100;
    constexpr uint32_t kHalfway = 50;
    HRESULT& told = in.Out<HRESULT>();
    uint32_t& percent = in.Out<uint32_t>();
    const DWORD elapsed = GetTickCount() - operation_began_;
    const bool ended = elapsed >= operation_time_;
    told = ended ? result : S_OK;
    const bool back = operation_pace_ == Pace::kWavering && looks++ % 2 != 0;
    percent = ended ? kComplete
              : operation_pace_ == Pace::kEven
                  ? static_cast<uint32_t>(uint64_t{elapsed} * kComplete / operation_time_)
                  : kHalfway - (back ? 1 : 0);
    return S_OK;
  };
  operation_began_ = GetTickCount();
  return ReplyObject(
      in,
      NewObject(
          {{kAsync,
            {{3, "Cancel", 0, cancel}, {4, "Wait", 8, wait}, {5, "QueryStatus", 8, status}}}}),
      kAsync);
}

std::vector<std::wstring> VirtualDiskService::TakeRequests() {
  const Exclusive exclusive;
  return std::exchange(requests_, {});
}

base::Bytes VirtualDiskService::Encode(const std::vector<Notification>& notifications) {
  base::Bytes records(notifications.size() * kNotificationSize);
  for (size_t offset = 0; const auto& [event, percent, target, volume] : notifications) {
    base::Store(records, offset, target);
    base::Store(records, offset + 8, event);
    base::Store(records, offset + 12, volume);
    base::Store(records, offset + 44, percent);
    offset += kNotificationSize;
  }
  return records;
}

// A delivery holds its reference until it is over, even when the client has unregistered meanwhile.
void VirtualDiskService::Notify(const std::vector<Notification>& notifications) {
  const Exclusive exclusive;
  const size_t count = notifications.size();
  for (const auto& [cookie, registered] : sinks_) {
    courier_.Post([sink = registered, records = Encode(notifications), count]() mutable {
      if (CallSlot(sink.get(), kOnNotify, count, records.data()) != S_OK) {
        ReportProblem(L"A sink refused a notification");
      }
      sink = nullptr;
    });
  }
}

void VirtualDiskService::Notify(const DynamicVolume& volume,
                                std::vector<Notification> notifications) {
  for (Notification& notification : notifications) {
    if (notification.volume == GUID{}) notification.volume = Id(volume);
  }
  Notify(notifications);
}

void VirtualDiskService::Rebuild(const DynamicVolume& volume) {
  courier_.Post(during_rebuild);
  Notify(volume, rebuild);
}

}  // namespace machine
