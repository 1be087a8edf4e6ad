#include "sdk/dyndisk/vds/async_call.h"

#include <algorithm>

#include "sdk/dyndisk/call_deadline.h"
#include "sdk/dyndisk/vds/errors.h"

namespace storage::vds {

NTSTATUS AsyncCall::Finish(HRESULT started, int line) {
  return CheckCall(FAILED(started) ? started : Wait(), line);
}

HRESULT AsyncCall::Wait() {
  if (!operation_) return E_UNEXPECTED;
  HRESULT result = E_UNEXPECTED;
  VDS_ASYNC_OUTPUT output{};
  Progress();
  HRESULT waited = operation_->Wait(&result, &output);
  while (waited == RPC_E_CALL_CANCELED && KeepsMoving())
    waited = operation_->Wait(&result, &output);
  if (FAILED(waited)) {
    // A wait that ran out of time leaves the operation running, which nobody wants any more.
    if (waited == RPC_E_CALL_CANCELED) operation_->Cancel();
    return waited;
  }
  if (output.type == VDS_ASYNCOUT_CREATEVOLUME) *new_volume_.put() = output.cv.pVolumeUnk;
  if (output.type == VDS_ASYNCOUT_BREAKVOLUMEPLEX) *new_volume_.put() = output.bvp.pVolumeUnk;
  return result;
}

// The service tells the progress only when asked. Whether the operation has ended is only the
// wait's to tell.
bool AsyncCall::Progress() {
  if (const CallDeadline* const deadline = CallDeadline::OfThisThread()) {
    heard_ = deadline->HeardMoves();
  }
  HRESULT state = S_OK;
  ULONG percent = 0;
  if (FAILED(operation_->QueryStatus(&state, &percent))) return false;
  furthest_ = std::max(furthest_, percent);
  return true;
}

// The look has a call's whole time, and one that finds no progress beyond the furthest seen, or
// none, lets the time run out again: a service that only steps back and forth holds nobody.
bool AsyncCall::KeepsMoving() {
  CallDeadline* const deadline = CallDeadline::OfThisThread();
  if (!deadline || !deadline->Expired()) return false;
  deadline->Renew();
  const ULONG heard = heard_;
  const ULONG furthest = furthest_;
  const bool moved = (Progress() && furthest_ > furthest) || heard_ != heard;
  if (!moved) deadline->End();
  return moved;
}

}  // namespace storage::vds
