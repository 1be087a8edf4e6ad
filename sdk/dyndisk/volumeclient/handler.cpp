#include "sdk/dyndisk/volumeclient/handler.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/text.h"
#include "sdk/dyndisk/call_deadline.h"
#include "sdk/dyndisk/volumeclient/matching.h"
#include "sdk/dyndisk/volumeclient/model_refresh.h"
#include "sdk/foundation/communication.h"
#include "sdk/storage/native/storage_codes.h"

namespace storage {
namespace {

namespace outcome = volumeclient::outcome;
using volumeclient::CDisk;
using volumeclient::CVolumeClient;
using volumeclient::DiskList;
using volumeclient::SizeList;
using ServiceVolume = volumeclient::CVolume;

constexpr auto kErrors = ErrorsOf(SourceFile::kVolumeClientHandler);

constexpr DWORD kConversionTimeout = 5000;
constexpr DWORD kTaskTimeout = 3750;
// How long the service may say nothing of a new mirror's task before the wait for its end ends.
constexpr DWORD kTaskSilence = 120'000;
constexpr uint32_t kForce = 1;
// Stands for the service's result when it does not know an object.
constexpr HRESULT kNotFound = 1;
// What a task that has not shown its work yet ends with.
constexpr HRESULT kNotYet = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// Both turn the service's result into a status. A failure is recorded by the first, traced by the
// second.
NTSTATUS Record(HRESULT result, int line = __builtin_LINE()) {
  if (result == S_OK) return STATUS_SUCCESS;
  kErrors.SystemCall(result, line);
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS Report(HRESULT result, int line = __builtin_LINE()) {
  if (result == S_OK) return STATUS_SUCCESS;
  basement::TraceLine(base::Format(L"* %08lx.%x", result, line), basement::TraceLevel::kError);
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS NeedsServer(int line = __builtin_LINE()) {
  return kErrors.Fail(STATUS_NOT_IMPLEMENTED, basement::ErrorCode::kInvalidParameter, line);
}

bool SpansCylinder(const CDrive* drive, uint64_t size) {
  return drive && size >= drive->GetBytesPerCylinder();
}

bool CanHold(const CDrive* drive, uint64_t size) {
  return SpansCylinder(drive, size) && drive->kind == DriveKind::kDynamic;
}

}  // namespace

uint64_t RoundSizeToMiB(uint64_t size, const CDisk* disk) {
  // A size that would wrap around stays as it is.
  const uint64_t rounded = std::max(size, base::RoundUp(size, base::kMiB));
  return disk ? std::min(rounded, disk->GetFreeBytes()) : rounded;
}

CVolumeClientDynDiskHandler::CVolumeClientDynDiskHandler(base::CriticalSection* model_lock)
    : model_lock_(model_lock) {
  Connect();
}

// A client whose service has not answered is left to its thread, which holds the library until the
// service does, and then deletes the client.
CVolumeClientDynDiskHandler::~CVolumeClientDynDiskHandler() {
  UnmarshalAll();
  if (client_ && client_->Abandon()) static_cast<void>(client_.release());
}

void CVolumeClientDynDiskHandler::Connect() {
  if (client_) return;
  try {
    task_event_.emplace(base::Event::kAutoReset);
    client_ = std::make_unique<CVolumeClient>();
    if (client_->Connect(task_event_->get()) == S_OK) RegisterInterfaces();
  } catch (const std::bad_alloc&) {
    client_.reset();
    kErrors.OutOfMemory();
  }
}

// The client's thread has put its interfaces into streams already, where it could.
void CVolumeClientDynDiskHandler::RegisterInterfaces() {
  basement::CMarshalParameter oldest{client_->GetInterfaceId(), client_->GetInterfacePointer()};
  basement::CMarshalParameter third{volumeclient::kIVolumeClient3,
                                    client_->GetThirdInterfacePointer()};
  for (basement::CMarshalParameter* const parameter : {&oldest, &third}) {
    parameter->stream = client_->TakeStream(reinterpret_cast<IUnknown**>(parameter->variable));
  }
  AddParameters({oldest, third});
}

template <typename Operation>
NTSTATUS CVolumeClientDynDiskHandler::Connected(Operation operation) try {
  const base::ScopedRelease unlocked{model_lock_};
  const base::ScopedLock alone{lock_};
  const CMarshalScope scope{*this};
  const CallDeadline bound;
  Connect();
  if (!client_ || !client_->IsConnected()) {
    return kErrors.Unsuccessful(basement::ErrorCode::kNotAvailable);
  }
  return operation();
} catch (const std::bad_alloc&) {
  return kErrors.OutOfMemory();
}

// After a failed refresh the cache is not linked, and every disk would pass for empty.
NTSTATUS CVolumeClientDynDiskHandler::BeginTask() {
  RETURN_IF_FAILED(Record(client_->Refresh()));
  task_event_->Reset();
  return STATUS_SUCCESS;
}

HRESULT CVolumeClientDynDiskHandler::Await(HRESULT started, const Outcome& outcome) {
  return started == S_OK ? Settle(kTaskTimeout, outcome) : started;
}

HRESULT CVolumeClientDynDiskHandler::AwaitConversion(HRESULT started, const Outcome& outcome) {
  if (started != S_OK) return started;
  const HRESULT result = Settle(kConversionTimeout, outcome);
  client_->Prepare();
  return result;
}

// A task that fails, or whose end is not heard of, would keep the wait without end. The service
// that answers is given the whole time for its next answer, as the wait may go on for hours.
HRESULT CVolumeClientDynDiskHandler::AwaitMirror(HRESULT started, const Outcome& outcome) {
  if (started != S_OK) return started;
  ULONG heard = client_->TaskNews();
  for (DWORD silent = 0; !task_event_->Wait(kTaskTimeout);) {
    const HRESULT result = Confirm(outcome);
    if (result != S_OK || basement::IsCancelled()) return result;
    if (CallDeadline* const bound = CallDeadline::OfThisThread()) bound->Renew();
    const ULONG news = client_->TaskNews();
    silent = news == heard ? silent + kTaskTimeout : 0;
    heard = news;
    if (silent >= kTaskSilence) return result;
  }
  return Confirm(outcome);
}

// The event tells of the end of any task, and of other changes too, so only the outcome tells
// whether this task has done its work. It may do so until the time runs out.
HRESULT CVolumeClientDynDiskHandler::Settle(DWORD timeout, const Outcome& outcome) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    const bool signalled = elapsed < timeout && task_event_->Wait(timeout - elapsed);
    const HRESULT result = Confirm(outcome);
    if (result != kNotYet || !signalled) return result;
  }
}

// A task that has failed does not signal the event any more than one that is still running.
HRESULT CVolumeClientDynDiskHandler::Confirm(const Outcome& outcome) {
  if (const HRESULT result = client_->Refresh(); result != S_OK) return result;
  return outcome(*client_) ? S_OK : kNotYet;
}

std::optional<CDisk> CVolumeClientDynDiskHandler::FindDisk(const CDrive& drive) const {
  auto disk = client_ ? MatchDisk(client_->GetDisks(), drive) : std::nullopt;
  if (!disk) kErrors.InvalidParameter();
  return disk;
}

std::optional<ServiceVolume> CVolumeClientDynDiskHandler::FindVolume(const CVolume& volume) const {
  auto found = MatchVolume(client_->GetVolumes(), volume);
  if (!found) kErrors.InvalidParameter();
  return found;
}

bool CVolumeClientDynDiskHandler::Refresh(DriveList& drives, VolumeList& volumes) {
  const base::ScopedRelease unlocked{model_lock_};
  const base::ScopedLock alone{lock_};
  const CMarshalScope scope{*this};
  const CallDeadline bound;
  Connect();
  if (!client_ || client_->Refresh() != S_OK) return false;
  AddDynamicDisks(*client_, drives, volumes);
  return true;
}

NTSTATUS CVolumeClientDynDiskHandler::GetDiskStatus(CDrive* drive) try {
  if (!drive) return kErrors.InvalidParameter();
  const base::ScopedLock alone{lock_};
  if (const auto disk = FindDisk(*drive)) SetStateFlags(*drive, *disk);
  return STATUS_SUCCESS;
} catch (const std::bad_alloc&) {
  return kErrors.OutOfMemory();
}

// Hands the service's disk to the operation.
template <typename Operation>
NTSTATUS CVolumeClientDynDiskHandler::RunOnDisk(const CDrive& drive, Operation operation,
                                                int line) {
  RETURN_IF_FAILED(BeginTask());
  const auto disk = FindDisk(drive);
  return disk ? Record(operation(*disk), line) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CVolumeClientDynDiskHandler::Convert(CDrive* drive, bool to_dynamic) {
  if (!drive) return kErrors.InvalidParameter();
  return Connected([&] {
    if (drive->kind > DriveKind::kDynamic) return kErrors.InvalidParameter();
    if ((drive->kind == DriveKind::kDynamic) == to_dynamic) return STATUS_SUCCESS;
    return RunOnDisk(*drive, [&](const CDisk& disk) {
      if (to_dynamic) return AwaitConversion(client_->InitializeDisk(disk), outcome::Dynamic(disk));
      return AwaitConversion(client_->UninitializeDisk(disk), outcome::NotDynamic(disk));
    });
  });
}

NTSTATUS CVolumeClientDynDiskHandler::ConvertToDynamic(CDrive* drive) {
  return Convert(drive, /*to_dynamic=*/true);
}

NTSTATUS CVolumeClientDynDiskHandler::ConvertToBasic(CDrive* drive) {
  return Convert(drive, /*to_dynamic=*/false);
}

NTSTATUS CVolumeClientDynDiskHandler::Reactivate(CDrive* drive) {
  if (!drive) return kErrors.InvalidParameter();
  return Connected([&] {
    return RunOnDisk(*drive, [&](const CDisk& disk) {
      return Await(client_->ReconnectDisk(disk), outcome::Online(disk));
    });
  });
}

NTSTATUS CVolumeClientDynDiskHandler::RemoveMissingDisk(CDrive* drive) {
  if (!drive) return kErrors.InvalidParameter();
  return Connected([&] {
    return RunOnDisk(*drive, [&](const CDisk& disk) {
      return Await(client_->RemoveDisk(disk), outcome::NotDynamic(disk));
    });
  });
}

NTSTATUS CVolumeClientDynDiskHandler::ImportForeignDisks(const DriveSelection& drives) {
  if (drives.empty()) return kErrors.InvalidParameter();
  return Connected([&] {
    RETURN_IF_FAILED(BeginTask());
    DiskList disks;
    for (const CDrive* const drive : drives) {
      if (!drive || drive->kind != DriveKind::kDynamic || !drive->flags.Has(DriveFlag::kForeign)) {
        return kErrors.InvalidParameter();
      }
      const auto disk = FindDisk(*drive);
      if (!disk) return STATUS_INVALID_PARAMETER;
      disks.push_back(*disk);
    }
    return Record(AwaitConversion(client_->ImportDiskGroup(disks), outcome::Imported(disks)));
  });
}

// Hands the disks of the drives to `create`, if each of the drives can take part in such a volume.
template <typename Operation>
NTSTATUS CVolumeClientDynDiskHandler::CreateOn(const DriveSelection& drives, uint64_t size,
                                               Operation create, int line) {
  RETURN_IF_FAILED(BeginTask());
  DiskList disks;
  for (const CDrive* const drive : drives) {
    if (!CanHold(drive, size)) return kErrors.InvalidParameter(line);
    const auto disk = FindDisk(*drive);
    if (!disk) return Report(kNotFound, line);
    disks.push_back(*disk);
  }
  return Report(create(disks, outcome::NewVolumeOn(disks)), line);
}

NTSTATUS CVolumeClientDynDiskHandler::CreateSimpleVolume(CDrive* drive, uint64_t size) {
  if (!CanHold(drive, size)) return kErrors.InvalidParameter();
  return Connected([&] {
    return CreateOn({drive}, size, [&](const DiskList& disks, const Outcome& made) {
      const uint64_t rounded = RoundSizeToMiB(size, &disks[0]);
      SetCreatedSize(rounded);
      return Await(client_->CreateVolumeFromRegions(disks[0], rounded), made);
    });
  });
}

NTSTATUS CVolumeClientDynDiskHandler::CreateStripedVolume(const DriveSelection& drives,
                                                          uint64_t size) {
  return Connected([&] {
    return CreateOn(drives, size, [&](const DiskList& disks, const Outcome& made) {
      const uint64_t rounded = RoundSizeToMiB(size);
      SetCreatedSize(rounded);
      return Await(client_->CreateVolumeFromRegions(disks, rounded), made);
    });
  });
}

NTSTATUS CVolumeClientDynDiskHandler::CreateMirroredVolume(CDrive* first, CDrive* second,
                                                           uint64_t size) {
  if (!SpansCylinder(first, size) || !SpansCylinder(second, size)) {
    return kErrors.InvalidParameter();
  }
  return Connected([&] {
    if (!client_->IsServerEdition()) return NeedsServer();
    return CreateOn({first, second}, size, [&](const DiskList& disks, const Outcome& made) {
      const CDisk& fuller = *std::ranges::min_element(disks, {}, &CDisk::GetFreeBytes);
      const uint64_t rounded = RoundSizeToMiB(size, &fuller);
      SetCreatedSize(rounded);
      return AwaitMirror(client_->CreateVolumeFromRegions(disks[0], disks[1], rounded), made);
    });
  });
}

NTSTATUS CVolumeClientDynDiskHandler::CreateSpannedVolume(const SpannedDiskList& entries,
                                                          uint64_t total_size) {
  return Connected([&] {
    DriveSelection drives;
    SizeList sizes;
    uint64_t sum = 0;
    for (const SpannedDiskEntry& entry : entries) {
      drives.push_back(entry.drive);
      sizes.push_back(entry.size);
      sum += entry.size;
    }
    const uint64_t total = RoundSizeToMiB(total_size);
    return CreateOn(drives, total, [&](const DiskList& disks, const Outcome& made) {
      SetCreatedSize(std::min(total, sum));
      return Await(client_->CreateSpannedVolume(disks, sizes, std::min(total, sum)), made);
    });
  });
}

NTSTATUS CVolumeClientDynDiskHandler::CreateRaid5Volume(const DriveSelection& drives,
                                                        uint64_t size_per_disk,
                                                        uint64_t volume_size) {
  return Connected([&] {
    if (!client_->IsServerEdition()) return NeedsServer();
    return CreateOn(drives, volume_size, [&](const DiskList& disks, const Outcome& made) {
      const uint64_t rounded = RoundSizeToMiB(volume_size);
      SetCreatedSize(rounded);
      return Await(client_->CreateVolumeFromRegions(disks, size_per_disk, rounded), made);
    });
  });
}

// Hands the service's volume to the operation.
template <typename Operation>
NTSTATUS CVolumeClientDynDiskHandler::RunOnVolume(const CVolume* volume, Operation operation) {
  if (!volume) return kErrors.InvalidParameter();
  return Connected([&] {
    RETURN_IF_FAILED(BeginTask());
    const auto found = FindVolume(*volume);
    return found ? operation(*found) : STATUS_INVALID_PARAMETER;
  });
}

template <typename Operation>
NTSTATUS CVolumeClientDynDiskHandler::RunOnMirror(const CVolume* volume, const CDrive* drive,
                                                  Operation operation) {
  if (!volume || !drive) return kErrors.InvalidParameter();
  return Connected([&] {
    RETURN_IF_FAILED(BeginTask());
    const auto found = FindVolume(*volume);
    const auto disk = found ? FindDisk(*drive) : std::nullopt;
    if (found && disk) return operation(*found, *disk);
    Report(kNotFound);
    return STATUS_INVALID_PARAMETER;
  });
}

NTSTATUS CVolumeClientDynDiskHandler::AddMirror(CVolume* volume, CDrive* drive) {
  return RunOnMirror(volume, drive, [&](const ServiceVolume& found, const CDisk& disk) {
    return Report(Await(client_->AddMirror(found, disk), outcome::Mirrored(found)));
  });
}

NTSTATUS CVolumeClientDynDiskHandler::RemoveMirror(CVolume* volume, CDrive* drive) {
  return RunOnMirror(volume, drive, [&](const ServiceVolume& found, const CDisk& disk) {
    return Report(Await(client_->RemoveMirror(found, disk), outcome::NotMirrored(found)));
  });
}

NTSTATUS CVolumeClientDynDiskHandler::BreakMirror(CVolume* volume, CDrive* drive, wchar_t letter) {
  return RunOnMirror(volume, drive, [&](const ServiceVolume& found, const CDisk& disk) {
    return Report(Await(client_->SplitMirror(found, disk, letter), outcome::NotMirrored(found)));
  });
}

NTSTATUS CVolumeClientDynDiskHandler::DeleteVolume(CVolume* volume) {
  return RunOnVolume(volume, [&](const ServiceVolume& found) {
    return Report(Await(client_->DeleteVolume(found, kForce), outcome::Deleted(found)));
  });
}

NTSTATUS CVolumeClientDynDiskHandler::ResizeVolume(CVolume* volume, int64_t change,
                                                   const SpannedDiskList* entries) {
  if (volume && volume->flags.Has(VolumeFlag::kStriped | VolumeFlag::kMirrored)) {
    return kErrors.InvalidParameter();
  }
  return RunOnVolume(volume, [&](const ServiceVolume& found) {
    DiskList disks;
    SizeList sizes;
    for (const SpannedDiskEntry& entry : entries ? *entries : SpannedDiskList{}) {
      if (!entry.drive) return kErrors.InvalidParameter();
      const auto disk = FindDisk(*entry.drive);
      if (!disk) break;
      disks.push_back(*disk);
      sizes.push_back(entry.size);
    }
    const uint64_t new_size = found.record().size + change;
    return Report(
        Await(client_->GrowVolume(found, new_size, disks, sizes, kForce), outcome::Grown(found)));
  });
}

NTSTATUS CVolumeClientDynDiskHandler::VolumeClientOnlyOperation(CVolume* volume) {
  return RunOnVolume(volume, [&](const ServiceVolume& found) {
    return Report(Await(client_->VolumeClientOnlyOperation(found), outcome::Unknown()));
  });
}

NTSTATUS CVolumeClientDynDiskHandler::AssignDriveLetter(CVolume* volume, wchar_t letter) {
  if (!IsDriveLetter(letter)) return kErrors.InvalidParameter();
  return RunOnVolume(volume, [&](const ServiceVolume& found) {
    return Record(Await(client_->AssignDriveLetter(letter, volumeclient::PairOf(found)),
                        outcome::Lettered(found, letter)));
  });
}

}  // namespace storage
