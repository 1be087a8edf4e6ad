#include "sdk/storage/native/device_opener.h"

#include <algorithm>
#include <initializer_list>
#include <new>

#include "base/event.h"
#include "base/text.h"
#include "sdk/foundation/communication.h"
#include "sdk/foundation/debug_trace.h"
#include "sdk/storage/native/device_open.h"
#include "sdk/storage/native/storage_codes.h"
#include "sdk/storage/native/thread_object.h"

namespace storage {
namespace {

constexpr auto kErrors = ErrorsOf(SourceFile::kDeviceOpener);

constexpr DWORD kOpenMilliseconds = 2000;
constexpr DWORD kStopMilliseconds = 500;
constexpr DWORD kEndMilliseconds = 2000;
// By so much the tick count may lag behind a wait.
constexpr DWORD kTickLagMilliseconds = 100;

HANDLE CancelEvent() { return basement::CCommuncation::Instance().GetCancelEvent(); }

// An alertable wait that a completion routine does not cut short.
DWORD WaitForAny(std::initializer_list<HANDLE> objects, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  for (DWORD left = milliseconds;;) {
    const DWORD result =
        WaitForMultipleObjectsEx(objects.size(), objects.begin(), FALSE, left, TRUE);
    if (result != WAIT_IO_COMPLETION) return result;
    if (milliseconds != INFINITE) {
      left = milliseconds - std::min(milliseconds, GetTickCount() - start);
    }
  }
}

void TraceFailure(NTSTATUS status, DWORD milliseconds, const basement::CUString& path) {
  const DWORD elapsed = (milliseconds + kTickLagMilliseconds) / 1000;
  const int minutes = elapsed / 60 % 60;
  const int seconds = elapsed % 60;
  basement::TraceLine(base::Format(L"open device wait(%d) %s", seconds, path.c_str()));
  basement::DebugTrace(L"OpenDevice() status: 0x%08lx mins: %02d secs: %02d '%s' \r\n", status,
                       minutes, seconds, path.c_str());
}

}  // namespace

// From `request` until `done` the path, the handle and the status belong to the thread. It keeps
// little on its own stack, since one that hangs is terminated in the end.
struct CDeviceOpener::Worker {
  // A worker that was given up is free again once it has finished.
  bool TakeIfFree() { return thread.IsRunning() && (free || done.Wait(0)); }

  NTSTATUS Serve();

  windows_system::CNativeSystemObject system;
  basement::CUString path;
  base::UniqueHandle device;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  bool free = false;
  base::Event request{base::Event::kAutoReset};
  base::Event done{base::Event::kAutoReset};
  base::Event stop{base::Event::kAutoReset};
  windows_system::CNativeThread thread;
};

NTSTATUS CDeviceOpener::Worker::Serve() {
  enum : DWORD { kRequested = WAIT_OBJECT_0, kStopped, kCancelled };
  for (;;) {
    switch (const DWORD result = WaitForAny({request.get(), stop.get(), CancelEvent()}, INFINITE)) {
      case kRequested:
        status = OpenDeviceForQueries(system, &device, &path);
        done.Set();
        break;
      case kCancelled:
        thread.SetError(STATUS_REQUEST_ABORTED, basement::ModuleId::kStorage,
                        static_cast<uint16_t>(SourceFile::kDeviceOpener), __LINE__,
                        StorageError::kAborted);
        return STATUS_UNSUCCESSFUL;
      case kStopped:
        return STATUS_UNSUCCESSFUL;
      default:
        return static_cast<NTSTATUS>(result);
    }
  }
}

CDeviceOpener::CDeviceOpener() = default;

CDeviceOpener::~CDeviceOpener() {
  for (auto& worker : workers_) {
    // A thread that is still there may yet write into its record, which is then left to it.
    if (!StopWorker(*worker)) static_cast<void>(worker.release());
  }
}

NTSTATUS CDeviceOpener::OpenDevice(base::UniqueHandle* device, basement::CUString* path) {
  if (device == nullptr || path == nullptr) return kErrors.InvalidParameter();
  device->reset();
  const DWORD start = GetTickCount();
  NTSTATUS status = STATUS_SUCCESS;
  try {
    status = Request(device, path);
  } catch (const std::bad_alloc&) {
    return kErrors.OutOfMemory();
  }
  if (status != STATUS_SUCCESS) TraceFailure(status, GetTickCount() - start, *path);
  return status;
}

CDeviceOpener::Worker& CDeviceOpener::PickWorker() {
  for (const auto& worker : workers_) {
    if (worker->TakeIfFree()) return *worker;
  }
  return *workers_.emplace_back(std::make_unique<Worker>());
}

NTSTATUS CDeviceOpener::Request(base::UniqueHandle* device, basement::CUString* path) {
  if (basement::IsCancelled()) return kErrors.Aborted();
  Worker& worker = PickWorker();
  RETURN_IF_FAILED(StartWorker(worker));
  worker.path = *path;
  worker.free = false;
  worker.request.Set();

  enum : DWORD { kDone = WAIT_OBJECT_0 };
  const DWORD result =
      WaitForAny({worker.done.get(), worker.thread.handle(), CancelEvent()}, kOpenMilliseconds);
  if (result != kDone) {
    kErrors.Aborted();
    return result == WAIT_TIMEOUT ? STATUS_TIMEOUT : STATUS_REQUEST_ABORTED;
  }
  worker.free = true;
  if (!worker.device) return kErrors.SystemCall(worker.status);
  *device = std::move(worker.device);
  *path = worker.path;
  return STATUS_SUCCESS;
}

NTSTATUS CDeviceOpener::StartWorker(Worker& worker) {
  if (worker.thread.handle() != nullptr) return STATUS_SUCCESS;
  const NTSTATUS status =
      worker.thread.Create(NtCurrentProcess(), nullptr, true, 0, 0, 0, WorkerProc, &worker);
  if (!NT_SUCCESS(status)) return kErrors.Fail(status, StorageError::kThreadNotCreated);
  return worker.thread.Resume();
}

bool CDeviceOpener::StopWorker(Worker& worker) {
  worker.stop.Set();
  // Not WaitAndClose's own wait, which any completion routine would end.
  if (worker.thread.IsRunning()) WaitForAny({worker.thread.handle()}, kStopMilliseconds);
  if (worker.thread.IsRunning()) {
    worker.thread.Terminate(STATUS_UNSUCCESSFUL);
    // Termination does not wait: a thread that returns from a late open just then goes on until
    // the system stops it.
    WaitForAny({worker.thread.handle()}, kEndMilliseconds);
    if (worker.thread.IsRunning()) return false;
  }
  worker.thread.WaitAndClose(0);
  return true;
}

DWORD WINAPI CDeviceOpener::WorkerProc(void* worker) {
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  try {
    status = static_cast<Worker*>(worker)->Serve();
  } catch (const std::exception&) {
    // The requester sees the thread end.
  }
  // Unlike NtTerminateThread, this frees the stack on every Windows.
  ExitThread(status);
}

}  // namespace storage
