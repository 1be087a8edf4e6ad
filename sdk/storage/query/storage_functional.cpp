#include "sdk/storage/query/storage_functional.h"

#include <new>

#include "sdk/foundation/singleton.h"
#include "sdk/storage/native/device_open.h"
#include "sdk/storage/query/errors.h"

namespace storage {

std::shared_ptr<const windows_system::CSystemObject> CStorageFunctional::CSMember::System() {
  CSMember& member = basement::Singleton<CSMember>::Instance();
  const base::ScopedLock locked{member.lock_};
  auto system = member.system_.lock();
  if (!system) member.system_ = system = std::make_shared<windows_system::CNativeSystemObject>();
  return system;
}

CStorageFunctional::CStorageFunctional() : system_(CSMember::System()) {}

NTSTATUS CStorageFunctional::QueryDevice(CStorageObject* object, basement::CUString* path,
                                         QueryBuffer* buffer, base::UniqueHandle* device,
                                         CDeviceOpener* opener) try {
  if (object == nullptr || buffer == nullptr) return kFunctionalErrors.InvalidParameter();
  if (opener != nullptr) opener_ = opener;

  base::UniqueHandle opened;
  if (device == nullptr || !*device) {
    if (const NTSTATUS status = OpenDevice(&opened, path); status != STATUS_SUCCESS) return status;
    device = &opened;
  }
  if (!buffer->Allocate()) return kFunctionalErrors.OutOfMemory();
  return Query(object, *buffer, *device);
} catch (const std::bad_alloc&) {
  return kFunctionalErrors.OutOfMemory();
}

NTSTATUS CStorageFunctional::OpenDevice(base::UniqueHandle* device, basement::CUString* path) {
  if (device == nullptr || path == nullptr) return kFunctionalErrors.InvalidParameter();
  return opener_ != nullptr ? opener_->OpenDevice(device, path) : OpenDeviceDirect(device, path);
}

}  // namespace storage
