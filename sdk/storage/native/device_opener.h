#pragma once

#include <deque>
#include <memory>

#include "base/handle.h"
#include "sdk/foundation/ustring.h"

namespace storage {

// Opens devices as OpenDeviceDirect does, but on worker threads, so that one that hangs costs two
// seconds and a thread and not the caller. For one thread at a time.
class CDeviceOpener {
 public:
  CDeviceOpener();
  // Gives each worker half a second to end, and one that is terminated then two more seconds.
  ~CDeviceOpener();

  // There is a handle only for STATUS_SUCCESS. Beware: STATUS_TIMEOUT, the answer for a device
  // that hangs, passes NT_SUCCESS. Cancellation gives STATUS_REQUEST_ABORTED.
  NTSTATUS OpenDevice(base::UniqueHandle* device, basement::CUString* path);

 private:
  struct Worker;

  Worker& PickWorker();
  NTSTATUS Request(base::UniqueHandle* device, basement::CUString* path);

  static NTSTATUS StartWorker(Worker& worker);
  // Whether the worker's thread has ended, and its record may go.
  static bool StopWorker(Worker& worker);
  static DWORD WINAPI WorkerProc(void* worker);

  std::deque<std::unique_ptr<Worker>> workers_;
};

}  // namespace storage
