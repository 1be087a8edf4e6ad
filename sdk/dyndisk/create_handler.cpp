// The choice of the dynamic-disk back end.
#include "sdk/dyndisk/vds/handler.h"
#include "sdk/dyndisk/volumeclient/handler.h"
#include "sdk/storage/library/shared_state.h"

namespace storage {

std::unique_ptr<CDynamicDiskHandler> CreateDynamicDiskHandler(
    const windows_system::CSystemObject& system, base::CriticalSection& model_lock) {
  if (system.IsServer2003OrLater()) return std::make_unique<CVDSDynDiskHandler>(&model_lock);
  return std::make_unique<CVolumeClientDynDiskHandler>(&model_lock);
}

}  // namespace storage
