#include "sdk/dyndisk/vds/rebuild_watch.h"

#include "sdk/foundation/communication.h"

namespace storage::vds {
namespace {

// How long a rebuild's progress may stand still before the wait for it ends. It is the whole wait
// when its end cannot be heard of.
constexpr DWORD kSilence = 120'000;

}  // namespace

RebuildWatch::RebuildWatch(IVdsService& service) {
  service.AddRef();
  *service_.put() = &service;
  if (!event_) return;
  registered_ = SUCCEEDED(service_->Advise(sink_.get(), &cookie_));
  if (registered_) sink_->SetAwaitedEvent(event_.get(), VDS_NF_VOLUME_REBUILDING);
}

// A service that keeps the sink could call it when the library has been unloaded, or the event has
// been closed.
RebuildWatch::~RebuildWatch() {
  if (registered_ && FAILED(service_->Unadvise(cookie_))) CoDisconnectObject(sink_.get(), 0);
  sink_->SetAwaitedEvent(nullptr, 0);
}

// In a single-threaded apartment the notifications arrive on the very thread that waits.
void RebuildWatch::Wait() const {
  HANDLE events[] = {basement::CCommuncation::Instance().GetCancelEvent(), event_.get()};
  const ULONG count = registered_ ? 2 : 1;
  for (ULONG heard = sink_->News();;) {
    DWORD signalled = 0;
    if (CoWaitForMultipleHandles(0, kSilence, count, events, &signalled) != RPC_S_CALLPENDING) {
      return;
    }
    const ULONG news = sink_->News();
    if (!registered_ || news == heard) return;
    heard = news;
  }
}

}  // namespace storage::vds
