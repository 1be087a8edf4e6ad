#pragma once

#include <memory>

#include "base/handle.h"
#include "base/lock.h"
#include "sdk/storage/model/storage_object.h"
#include "sdk/storage/native/device_opener.h"
#include "sdk/storage/native/system_object.h"
#include "sdk/storage/query/query_buffer.h"

namespace storage {

// A functional fills one object of the model from the device behind it.
class CStorageFunctional {
 public:
  class CSMember;

  CStorageFunctional();
  CStorageFunctional(const CStorageFunctional&) = delete;
  CStorageFunctional& operator=(const CStorageFunctional&) = delete;
  virtual ~CStorageFunctional() = default;

  // Runs Query on `*device` if that is open, else on the path, which is then replaced by the one
  // that was opened and may be the object's own name. A given opener serves this and all later
  // opens. Only STATUS_SUCCESS is a success: a device that hangs gives STATUS_TIMEOUT.
  NTSTATUS QueryDevice(CStorageObject* object, basement::CUString* path, QueryBuffer* buffer,
                       base::UniqueHandle* device = nullptr, CDeviceOpener* opener = nullptr);

  // The object must be of the class that the functional fills, the buffer allocated and the device
  // open. The handle may be exchanged for another one of the same device.
  virtual NTSTATUS Query(CStorageObject* object, QueryBuffer& buffer,
                         base::UniqueHandle& device) = 0;

  // Through the opener if there is one. The result is as that of QueryDevice.
  NTSTATUS OpenDevice(base::UniqueHandle* device, basement::CUString* path);

 protected:
  // The object as what the functional fills. Null when an argument of Query is not as it must be.
  template <typename T>
  static T* Checked(CStorageObject* object, const QueryBuffer& buffer,
                    const base::UniqueHandle& device) {
    return device && !buffer.bytes().empty() ? dynamic_cast<T*>(object) : nullptr;
  }

  const windows_system::CSystemObject& system() const { return *system_; }
  CDeviceOpener* opener() const { return opener_; }

 private:
  std::shared_ptr<const windows_system::CSystemObject> system_;
  CDeviceOpener* opener_ = nullptr;
};

// What all functionals share.
class CStorageFunctional::CSMember {
 public:
  // The one system object, which lives for as long as somebody holds it.
  static std::shared_ptr<const windows_system::CSystemObject> System();

 private:
  base::CriticalSection lock_;
  std::weak_ptr<const windows_system::CSystemObject> system_;
};

}  // namespace storage
