// The handler's connection to the service, and the frame of its operations.
#include "sdk/dyndisk/vds/handler.h"

#include "base/scope_exit.h"

#include "sdk/dyndisk/vds/errors.h"
#include "sdk/dyndisk/vds/model_refresh.h"
#include "sdk/dyndisk/vds/rebuild_watch.h"

namespace storage {
namespace {

using namespace vds;

// How long a loader that was just started is left alone.
constexpr DWORD kLoaderStartTime = 1000;
// How long a service that is starting is given to become ready, and how often it is asked.
constexpr DWORD kReadyTimeout = 120'000;
constexpr DWORD kReadyPoll = 500;

}  // namespace

CVDSDynDiskHandler::CVDSDynDiskHandler(base::CriticalSection* model_lock)
    : model_lock_(model_lock) {
  AddParameters({{IVdsService::kId, service_.address()}});
  const CMarshalScope scope{*this};
  StartService();
}

CVDSDynDiskHandler::~CVDSDynDiskHandler() { UnmarshalAll(); }

HRESULT CVDSDynDiskHandler::StartService() {
  // A loader that has failed to start the service is not asked again.
  if (loader_) return S_FALSE;

  const HRESULT created =
      CoCreateInstance(kLoaderClass, nullptr, CLSCTX_LOCAL_SERVER, IVdsServiceLoader::kId,
                       reinterpret_cast<void**>(loader_.put()));
  if (created != S_OK) return created;
  Sleep(kLoaderStartTime);
  const HRESULT loaded = loader_->LoadService(nullptr, service_.put());
  return loaded == S_OK && !service_ ? kNotInitialized : loaded;
}

HRESULT CVDSDynDiskHandler::LoadService(bool refresh) {
  if (service_) return refresh ? WaitUntilReady(service_->Refresh()) : WaitUntilReady();
  const HRESULT started = StartService();
  return started == S_OK ? WaitUntilReady() : started;
}

// WaitForServiceReady would wait without end for a service that does not come up, so the service
// is asked again and again, for a while.
HRESULT CVDSDynDiskHandler::WaitUntilReady(HRESULT otherwise) {
  HRESULT ready = service_->IsServiceReady();
  if (ready != S_FALSE) return FAILED(ready) ? ready : otherwise;
  for (DWORD waited = 0; ready == S_FALSE && waited < kReadyTimeout; waited += kReadyPoll) {
    Sleep(kReadyPoll);
    ready = service_->IsServiceReady();
  }
  return ready == S_FALSE ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : ready;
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
}

NTSTATUS CVDSDynDiskHandler::InScope(const Operation& operation) try {
  NTSTATUS status = STATUS_SUCCESS;
  std::unique_ptr<RebuildWatch> rebuild;
  {
    const base::ScopedLock alone{lock_};
    const CMarshalScope scope{*this};
    status = operation();
    rebuild = std::move(rebuild_);
  }
  if (rebuild) {
    const base::ScopedRelease unlocked{model_lock_};
    rebuild->Wait();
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
  const base::ScopedLock alone{lock_};
  const CMarshalScope scope{*this};
  // The next enumeration learns the numbers of the disks anew.
  const base::ScopeExit forget{[this] { numbers_.Forget(); }};
  if (LoadService(/*refresh=*/false) == S_OK && RefreshService() == S_OK &&
      SUCCEEDED(AddDynamicDisks(*service_, numbers_, drives, volumes))) {
    return true;
  }
  if (service_) ReleaseService();
  return false;
}

}  // namespace storage
