#include "sdk/dyndisk/vds/async_call.h"

#include "sdk/dyndisk/vds/errors.h"

namespace storage::vds {

NTSTATUS AsyncCall::Finish(HRESULT started, int line) {
  return CheckCall(FAILED(started) ? started : Wait(), line);
}

HRESULT AsyncCall::Wait() {
  if (!operation_) return E_UNEXPECTED;
  HRESULT result = E_UNEXPECTED;
  VDS_ASYNC_OUTPUT output{};
  if (const HRESULT waited = operation_->Wait(&result, &output); FAILED(waited)) {
    // A wait that ran out of time leaves the operation running, which nobody wants any more.
    if (waited == RPC_E_CALL_CANCELED) operation_->Cancel();
    return waited;
  }
  if (output.type == VDS_ASYNCOUT_CREATEVOLUME) *new_volume_.put() = output.cv.pVolumeUnk;
  if (output.type == VDS_ASYNCOUT_BREAKVOLUMEPLEX) *new_volume_.put() = output.bvp.pVolumeUnk;
  return result;
}

}  // namespace storage::vds
