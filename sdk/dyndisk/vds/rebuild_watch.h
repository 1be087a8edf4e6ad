#pragma once

#include "sdk/dyndisk/vds/advise_sink.h"

namespace storage::vds {

// Keeps the sink registered with the service, and armed for a rebuild, as long as it lives. Make it
// before the operation that starts the rebuild. The event may be null.
class [[nodiscard]] RebuildWatch {
 public:
  RebuildWatch(IVdsService& service, CVdsAdviseSink& sink, HANDLE event);
  RebuildWatch(const RebuildWatch&) = delete;
  RebuildWatch& operator=(const RebuildWatch&) = delete;
  ~RebuildWatch();

  // Until the rebuild has ended, the user cancels, or the service has said nothing of it for two
  // minutes. Two minutes when its end cannot be heard of.
  void Wait() const;

 private:
  IVdsService& service_;
  CVdsAdviseSink& sink_;
  HANDLE event_;
  DWORD cookie_ = 0;
  bool registered_ = false;
};

}  // namespace storage::vds
