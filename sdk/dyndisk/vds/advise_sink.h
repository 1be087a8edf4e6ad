#pragma once

#include <atomic>

#include "base/lock.h"
#include "sdk/dyndisk/vds/interfaces.h"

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
  // ignored. The event is not owned; once this returns, the previous one is no longer touched.
  void SetAwaitedEvent(HANDLE event, ULONG kind);
  // Counts the records of volumes, so that a waiter can tell silence from progress.
  ULONG News() const { return news_; }

 private:
  CVdsAdviseSink() = default;

  void OnVolumeEvent(ULONG kind, ULONG percent);

  std::atomic<ULONG> references_ = 1;
  base::CriticalSection lock_;
  HANDLE event_ = nullptr;
  ULONG awaited_kind_ = 0;
  bool near_end_ = false;
  std::atomic<ULONG> news_ = 0;
};

}  // namespace storage
