#pragma once

#include <atomic>
#include <map>
#include <optional>

#include "base/lock.h"
#include "sdk/dyndisk/vds/interfaces.h"
#include "sdk/foundation/guid.h"

namespace storage {

// Receives the service's notifications, on threads of the COM runtime. It passes the progress of a
// rebuild on as status messages, and signals an event when what is awaited is complete.
class CVdsAdviseSink final : public vds::IVdsAdviseSink {
 public:
  // The sink lives until its last reference goes, which may be the service's.
  static ComPtr<CVdsAdviseSink> Create();

  HRESULT WINAPI QueryInterface(REFIID id, void** object) override;
  ULONG WINAPI AddRef() override;
  ULONG WINAPI Release() override;
  HRESULT WINAPI OnNotify(LONG count, VDS_NOTIFICATION* notifications) override;

  // `kind` is one of the VDS_NF_VOLUME_ values. Without an event or a kind every notification is
  // ignored. The event is not owned; once this returns, the previous one is no longer touched. The
  // event is not signalled before the volume is named, and then only for that volume.
  void SetAwaitedEvent(HANDLE event, ULONG kind);
  // What was heard of the volume before it is named counts too.
  void SetAwaitedVolume(const GUID& volume);
  // Counts the moves of the progress of the awaited volume's rebuild, or of any before it is named,
  // so that a waiter can tell progress from silence, and from the same progress or less told again.
  ULONG News() const { return news_; }

 private:
  CVdsAdviseSink() = default;

  struct Rebuild {
    std::optional<ULONG> furthest;  // of the progress told
    bool near_end = false;
    bool ended = false;
  };

  void OnVolumeEvent(const VDS_VOLUME_NOTIFICATION& notification);
  // Signals the event once the awaited volume has ended.
  void SignalEnd();

  std::atomic<ULONG> references_ = 1;
  base::CriticalSection lock_;
  HANDLE event_ = nullptr;
  ULONG awaited_kind_ = 0;
  std::optional<GUID> awaited_volume_;
  std::map<GUID, Rebuild, basement::CompareGuidKey> rebuilds_;
  std::atomic<ULONG> news_ = 0;
};

}  // namespace storage
