#include "sdk/dyndisk/vds/rebuild_watch.h"

#include "sdk/foundation/communication.h"

namespace storage::vds {
namespace {

// How long the service may stay silent about a rebuild before the wait for it ends. It is the whole
// wait when its end cannot be heard of.
constexpr DWORD kSilence = 120'000;

}  // namespace

RebuildWatch::RebuildWatch(IVdsService& service, CVdsAdviseSink& sink, HANDLE event)
    : service_(service), sink_(sink), event_(event) {
  if (!event_) return;
  // An earlier rebuild may have reported its end twice.
  ResetEvent(event_);
  registered_ = SUCCEEDED(service_.Advise(&sink_, &cookie_));
  if (registered_) sink_.SetAwaitedEvent(event_, VDS_NF_VOLUME_REBUILDING);
}

// A service that keeps the sink could call it when the library has been unloaded.
RebuildWatch::~RebuildWatch() {
  if (registered_ && FAILED(service_.Unadvise(cookie_))) CoDisconnectObject(&sink_, 0);
}

// In a single-threaded apartment the notifications arrive on the very thread that waits.
void RebuildWatch::Wait() const {
  HANDLE events[] = {basement::CCommuncation::Instance().GetCancelEvent(), event_};
  const ULONG count = registered_ ? 2 : 1;
  for (ULONG heard = sink_.News();;) {
    DWORD signalled = 0;
    if (CoWaitForMultipleHandles(0, kSilence, count, events, &signalled) != RPC_S_CALLPENDING) {
      return;
    }
    const ULONG news = sink_.News();
    if (!registered_ || news == heard) return;
    heard = news;
  }
}

}  // namespace storage::vds
