// The handler's connection to the service, and the frame of its operations.
#include "sdk/dyndisk/vds/handler.h"

#include "base/scope_exit.h"

#include "sdk/dyndisk/call_deadline.h"
#include "sdk/dyndisk/vds/errors.h"
#include "sdk/dyndisk/vds/model_refresh.h"
#include "sdk/dyndisk/vds/rebuild_watch.h"

namespace storage {

using namespace vds;

CVDSDynDiskHandler::CVDSDynDiskHandler(base::CriticalSection* model_lock)
    : model_lock_(model_lock) {
  AddParameters({{IVdsService::kId, service_.address()}});
  const CMarshalScope scope{*this};
  const BoundCalls bound{*this};
  StartService();
}

CVDSDynDiskHandler::~CVDSDynDiskHandler() { UnmarshalAll(); }

void CVDSDynDiskHandler::SetDeadline(DWORD deadline) {
  if (deadline_) deadline_->Set(deadline);
}

// The time for the start runs from the first call, whatever comes between it and the wait for
// readiness.
HRESULT CVDSDynDiskHandler::StartService() {
  // A loader that has failed to start the service is not asked again.
  if (loader_) return S_FALSE;

  ready_ = false;
  start_deadline_ = GetTickCount() + kServiceTimeout;
  SetDeadline(start_deadline_);
  const HRESULT created =
      CoCreateInstance(kLoaderClass, nullptr, CLSCTX_LOCAL_SERVER, IVdsServiceLoader::kId,
                       reinterpret_cast<void**>(loader_.put()));
  if (created != S_OK) return created;
  const HRESULT loaded = loader_->LoadService(nullptr, service_.put());
  return loaded == S_OK && !service_ ? kNotInitialized : loaded;
}

// A service that is still starting refuses to refresh, so it is not asked to before it is ready.
HRESULT CVDSDynDiskHandler::LoadService(bool refresh) {
  if (!service_) {
    const HRESULT started = StartService();
    return started == S_OK ? WaitUntilReady() : started;
  }
  const HRESULT ready = WaitUntilReady();
  return ready == S_OK && refresh ? WaitUntilReady(service_->Refresh()) : ready;
}

// Until the service has been ready once, it has what is left of the time for its start; after
// that, the time of a call.
HRESULT CVDSDynDiskHandler::WaitUntilReady(HRESULT otherwise) {
  if (!ready_) SetDeadline(start_deadline_);
  HRESULT ready = service_->IsServiceReady();
  if (ready == S_FALSE) {
    const HRESULT waited = service_->WaitForServiceReady();
    ready = FAILED(waited) ? waited : service_->IsServiceReady();
  }
  if (ready != S_OK) return FAILED(ready) ? ready : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  if (!std::exchange(ready_, true)) SetDeadline(GetTickCount() + kServiceTimeout);
  return otherwise;
}

HRESULT CVDSDynDiskHandler::RefreshService() {
  if (!service_) return kNotInitialized;
  service_->Reenumerate();
  return WaitUntilReady(service_->Refresh());
}

void CVDSDynDiskHandler::Settle() {
  WaitUntilReady();
  RefreshService();
}

void CVDSDynDiskHandler::ReleaseService() {
  service_.reset();
  loader_.reset();
  ready_ = false;
}

// A service that has not answered in time is let go, so that the next operation starts it again.
NTSTATUS CVDSDynDiskHandler::InScope(const Operation& operation) try {
  const base::ScopedRelease unlocked{model_lock_};
  NTSTATUS status = STATUS_SUCCESS;
  std::unique_ptr<RebuildWatch> rebuild;
  {
    const base::ScopedLock alone{lock_};
    const CMarshalScope scope{*this};
    const BoundCalls bound{*this};
    status = operation();
    rebuild = std::move(rebuild_);
    if (bound.Expired()) {
      rebuild.reset();
      ReleaseService();
    }
  }
  if (rebuild) {
    rebuild->Wait();
    const CallDeadline bound;
    rebuild.reset();
  }
  return status;
} catch (const std::bad_alloc&) {
  return kErrors.OutOfMemory();
}

NTSTATUS CVDSDynDiskHandler::WithService(const Operation& operation, bool refresh) {
  return InScope([&] {
    return LoadService(refresh) == S_OK ? operation()
                                        : kErrors.Unsuccessful(StorageError::kNotAvailable);
  });
}

// The notifications of a volume that the service has not named could not be told from others.
NTSTATUS CVDSDynDiskHandler::WithRebuild(const RebuildOperation& operation) {
  auto rebuild = std::make_unique<RebuildWatch>(*service_);
  // What the service tells of the rebuild meanwhile shows that the operation moves too.
  if (deadline_) deadline_->Hear([watch = rebuild.get()] { return watch->News(); });
  const base::ScopeExit deaf{[this] {
    if (deadline_) deadline_->Hear({});
  }};
  GUID rebuilt{};
  RETURN_IF_FAILED(operation(&rebuilt));
  if (rebuilt == GUID{}) return STATUS_SUCCESS;
  rebuild->Await(rebuilt);
  rebuild_ = std::move(rebuild);
  return STATUS_SUCCESS;
}

std::optional<Disk> CVDSDynDiskHandler::FindDisk(const CDrive& drive, int line) {
  auto disk = service_ ? FindDiskObject(*service_, drive, numbers_) : std::nullopt;
  if (!disk) kErrors.InvalidParameter(line);
  return disk;
}

std::optional<Disk> CVDSDynDiskHandler::FindDiskInPack(const CDrive& drive, int line) {
  auto disk = FindDisk(drive, line);
  if (!disk || disk->pack.object) return disk;
  kErrors.InvalidParameter(line);
  return std::nullopt;
}

bool CVDSDynDiskHandler::Refresh(DriveList& drives, VolumeList& volumes) {
  const base::ScopedRelease unlocked{model_lock_};
  const base::ScopedLock alone{lock_};
  const CMarshalScope scope{*this};
  const BoundCalls bound{*this};
  // The next enumeration learns the numbers of the disks anew.
  const base::ScopeExit forget{[this] { numbers_.Forget(); }};
  if (LoadService(/*refresh=*/false) == S_OK && RefreshService() == S_OK &&
      SUCCEEDED(AddDynamicDisks(*service_, numbers_, drives, volumes)) && !bound.Expired()) {
    return true;
  }
  if (service_) ReleaseService();
  return false;
}

}  // namespace storage
