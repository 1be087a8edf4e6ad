#pragma once

#include "sdk/dyndisk/vds/interfaces.h"

namespace storage::vds {

// An asynchronous operation of the service:
//
//   AsyncCall call;
//   RETURN_IF_FAILED(call.Finish(pack.Recover(call.put())));
class AsyncCall {
 public:
  IVdsAsync** put() { return operation_.put(); }

  // Takes the result of the method that was to start the operation, and waits for its end, for as
  // long as the calls of this thread are given, and as long again each time that its progress is
  // seen to have moved when the time runs out. Fails, with the error recorded, when the method,
  // the wait or the operation has failed; an operation that has not ended in time is cancelled.
  NTSTATUS Finish(HRESULT started, int line = __builtin_LINE());

  // The volume that was created or split off. Null when the operation has named none.
  ComPtr<IVdsVolume> NewVolume() const { return As<IVdsVolume>(new_volume_.get()); }

 private:
  HRESULT Wait();
  // Looks at the progress, and gives whether it could be told.
  bool Progress();
  // Once the time is up: whether the progress has gone further than any look before found, and the
  // operation has been given its time again.
  bool KeepsMoving();

  ComPtr<IVdsAsync> operation_;
  ComPtr<IUnknown> new_volume_;
  // The furthest progress that a look has found since the operation's start, and how often the
  // thread had heard of it otherwise.
  ULONG furthest_ = 0;
  ULONG heard_ = 0;
};

}  // namespace storage::vds
