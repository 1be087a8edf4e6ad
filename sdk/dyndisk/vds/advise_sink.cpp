#include "sdk/dyndisk/vds/advise_sink.h"

#include "base/bytes.h"
#include "sdk/foundation/communication.h"

namespace storage {
namespace {

constexpr ULONG kComplete = 100;
constexpr ULONG kNearlyComplete = 90;

void PostProgress(ULONG percent) try {
  basement::PostValue(basement::MessageCode::kWaitProgress, static_cast<int32_t>(percent));
} catch (const std::bad_alloc&) {
  // No exception may reach the COM runtime, and the wait must end even if its progress is lost.
}

}  // namespace

ComPtr<CVdsAdviseSink> CVdsAdviseSink::Create() {
  return ComPtr<CVdsAdviseSink>{new CVdsAdviseSink};
}

HRESULT CVdsAdviseSink::QueryInterface(REFIID id, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (id != IID_IUnknown && id != kId) return E_NOINTERFACE;
  *object = static_cast<IVdsAdviseSink*>(this);
  AddRef();
  return S_OK;
}

ULONG CVdsAdviseSink::AddRef() { return ++references_; }

ULONG CVdsAdviseSink::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

void CVdsAdviseSink::SetAwaitedEvent(HANDLE event, ULONG kind) {
  const base::ScopedLock locked{lock_};
  event_ = event;
  awaited_kind_ = kind;
  near_end_ = false;
}

HRESULT CVdsAdviseSink::OnNotify(LONG count, VDS_NOTIFICATION* notifications) {
  const base::ScopedLock locked{lock_};
  if (!event_ || awaited_kind_ == 0 || !notifications) return S_OK;
  for (LONG i = 0; i < count; ++i) {
    const VDS_NOTIFICATION& notification = notifications[i];
    // The number need not be one that the enumeration knows.
    const auto target = base::ByteReader{base::BytesOf(notification.objectType)}.Read<ULONG>();
    if (target != VDS_NTT_VOLUME) continue;
    ++news_;
    OnVolumeEvent(notification.Volume.ulEvent, notification.Volume.ulPercentCompleted);
  }
  return S_OK;
}

// The last progress of a rebuild may be below 100 %. The volume's next change is its end then.
void CVdsAdviseSink::OnVolumeEvent(ULONG kind, ULONG percent) {
  if (kind == VDS_NF_VOLUME_REBUILDING) PostProgress(percent);
  const bool ends_wait = kind == awaited_kind_ || (near_end_ && kind == VDS_NF_VOLUME_MODIFY);
  if (ends_wait && percent == kComplete) {
    SetEvent(event_);
  } else if (kind == VDS_NF_VOLUME_REBUILDING && kind == awaited_kind_ &&
             percent > kNearlyComplete) {
    near_end_ = true;
  }
}

}  // namespace storage
