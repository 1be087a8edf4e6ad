// The way into the storage library:
//
//   RegisterStorageLib();
//   CStorage* storage = GetStorage(basement::kStorageInterface);
//   ...
//   ReleaseStorage();
//   UnregisterStorageLib();
//
// These take no lock: they are for start-up and shut-down, and for callers with a lock of their
// own.
#pragma once

#include <map>
#include <vector>

#include "sdk/storage/library/factory.h"
#include "sdk/storage/library/storage.h"

namespace storage {

// The registry of the storage objects, and the home of the model.
class CStorage::CStorageMember {
 public:
  CStorageMember();
  CStorageMember(const CStorageMember&) = delete;
  CStorageMember& operator=(const CStorageMember&) = delete;
  ~CStorageMember();

  // Creates the type's storage object and parameter, unless it is registered already. False when
  // there was no memory for the parameter. The text of the name must outlive the registration.
  bool RegisterType(basement::InterfaceType type, const UNICODE_STRING& name);
  // Destroys them. False when the type was not registered.
  bool UnregisterType(basement::InterfaceType type);

  CStorage* FindInstance(basement::InterfaceType type) const;
  basement::CInterfaceParameter* FindParameter(basement::InterfaceType type) const;

  // What GetStorage, ReleaseStorage and GetStorageParameter do.
  CStorage* SelectInstance(basement::InterfaceType type);
  NTSTATUS ReleaseInstance();
  basement::CInterfaceParameter* SelectParameter(basement::InterfaceType type);

  // Deletes every drive and volume at once.
  void ClearModel();

  // The model, guarded by the model lock.
  DriveList drives;
  VolumeList volumes;

 private:
  basement::CFactory<CStorage> storage_factory_;
  basement::CFactory<basement::CInterfaceParameter> parameter_factory_;
  std::map<basement::InterfaceType, CStorage*> instances_;
  std::map<basement::InterfaceType, basement::CInterfaceParameter*> parameters_;
  std::vector<basement::CInterfaceParameter*> selected_parameters_;  // callers may still hold them
  CStorage* current_ = nullptr;
  basement::CInterfaceParameter* current_parameter_ = nullptr;
};

CStorage::CStorageMember& GetStorageMember();

// Register and unregister the storage of this computer as basement::kStorageInterface.
bool RegisterLocalStorage();
bool UnregisterLocalStorage();
inline bool RegisterStorageLib() { return RegisterLocalStorage(); }
inline bool UnregisterStorageLib() { return UnregisterLocalStorage(); }

// Makes the type's object the current one, after de-initialising a current one of another type.
// Null when the type is not registered. kNoInterface gives the current object, whatever its type.
CStorage* GetStorage(basement::InterfaceType type);

// De-initialises the current object and forgets it. STATUS_UNSUCCESSFUL when there is none.
NTSTATUS ReleaseStorage();

// The type's object, or null. The current one stays as it is.
CStorage* FindStorage(basement::InterfaceType type);

// A parameter of the type, where kNoInterface stands for that of the current object. A change of
// type de-initialises the object of the type before. Null when the type is not registered.
basement::CInterfaceParameter* GetStorageParameter(basement::InterfaceType type);

}  // namespace storage
