// Stands in for the dynamic-disk layer as long as the library is built without it.
#include "sdk/storage/library/shared_state.h"

namespace storage {

std::unique_ptr<CDynamicDiskHandler> CreateDynamicDiskHandler(
    const windows_system::CSystemObject&) {
  return nullptr;
}

}  // namespace storage
