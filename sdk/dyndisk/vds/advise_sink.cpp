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
  awaited_volume_.reset();
  rebuilds_.clear();
}

void CVdsAdviseSink::SetAwaitedVolume(const GUID& volume) {
  const base::ScopedLock locked{lock_};
  awaited_volume_ = volume;
  std::erase_if(rebuilds_, [&](const auto& entry) { return entry.first != volume; });
  SignalEnd();
}

HRESULT CVdsAdviseSink::OnNotify(LONG count, VDS_NOTIFICATION* notifications) try {
  const base::ScopedLock locked{lock_};
  if (!event_ || awaited_kind_ == 0 || !notifications) return S_OK;
  for (LONG i = 0; i < count; ++i) {
    const VDS_NOTIFICATION& notification = notifications[i];
    // The number need not be one that the enumeration knows.
    const auto target = base::ByteReader{base::BytesOf(notification.objectType)}.Read<ULONG>();
    if (target == VDS_NTT_VOLUME) OnVolumeEvent(notification.Volume);
  }
  SignalEnd();
  return S_OK;
} catch (const std::bad_alloc&) {
  // What was not heard of ends the wait by its silence.
  return S_OK;
}

// The last progress of a rebuild may be below 100 %. The volume's next change is its end then.
void CVdsAdviseSink::OnVolumeEvent(const VDS_VOLUME_NOTIFICATION& notification) {
  const GUID& volume = notification.volumeId;
  if (awaited_volume_ && *awaited_volume_ != volume) return;
  const ULONG kind = notification.ulEvent;
  const ULONG percent = notification.ulPercentCompleted;
  Rebuild& rebuild = rebuilds_[volume];
  if (kind == VDS_NF_VOLUME_REBUILDING) {
    PostProgress(percent);
    // A service that tells the same progress again and again, or steps back and forth, is not
    // making any.
    if (!rebuild.furthest || percent > *rebuild.furthest) {
      ++news_;
      rebuild.furthest = percent;
    }
  }

  const bool awaits_rebuild = awaited_kind_ == VDS_NF_VOLUME_REBUILDING;
  if (kind == awaited_kind_ && percent == kComplete) {
    rebuild.ended = true;
  } else if (awaits_rebuild && kind == VDS_NF_VOLUME_REBUILDING && percent > kNearlyComplete) {
    rebuild.near_end = true;
  } else if (awaits_rebuild && rebuild.near_end && kind == VDS_NF_VOLUME_MODIFY) {
    rebuild.ended = true;
  }
}

void CVdsAdviseSink::SignalEnd() {
  if (!event_ || !awaited_volume_) return;
  const auto rebuild = rebuilds_.find(*awaited_volume_);
  if (rebuild != rebuilds_.end() && rebuild->second.ended) SetEvent(event_);
}

}  // namespace storage
