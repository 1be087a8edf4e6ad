#pragma once

#include "base/handle.h"
#include "sdk/dyndisk/vds/advise_sink.h"

namespace storage::vds {

// Keeps a sink of its own registered with the service, and armed for a rebuild, as long as it
// lives. Make it before the operation that starts the rebuild, on the thread that ends it: it keeps
// that thread's reference to the service.
class [[nodiscard]] RebuildWatch {
 public:
  explicit RebuildWatch(IVdsService& service);
  RebuildWatch(const RebuildWatch&) = delete;
  RebuildWatch& operator=(const RebuildWatch&) = delete;
  ~RebuildWatch();

  // The volume that is rebuilt. Until it is named, nothing ends the wait but the user and silence.
  void Await(const GUID& volume) const { sink_->SetAwaitedVolume(volume); }
  // Counts the moves of the rebuild's progress that have been heard of.
  ULONG News() const { return sink_->News(); }

  // Until the rebuild has ended, the user cancels, or its progress has not moved for two minutes.
  // Two minutes when its end cannot be heard of. Needs no lock.
  void Wait() const;

 private:
  ComPtr<IVdsService> service_;
  const base::UniqueHandle event_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  const ComPtr<CVdsAdviseSink> sink_ = CVdsAdviseSink::Create();
  DWORD cookie_ = 0;
  bool registered_ = false;
};

}  // namespace storage::vds
