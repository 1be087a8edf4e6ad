#include "sdk/storage/library/storage_member.h"

#include <utility>

#include "sdk/foundation/singleton.h"
#include "sdk/storage/library/storage_lib.h"

namespace storage {
namespace {

using basement::CInterfaceParameter;
using basement::FactoryAllocate;
using basement::FactoryRelease;
using basement::InterfaceType;

CStorage* CreateStorageLib(FactoryAllocate allocate, FactoryRelease release) {
  return basement::CreateObject<CStorageLib>(allocate, release);
}

CInterfaceParameter* CreateStorageParameter(FactoryAllocate allocate, FactoryRelease release) {
  return basement::CreateObject<CStorageParameter>(allocate, release);
}

constexpr auto DestroyStorageLib = basement::DestroyObject<CStorage>;
constexpr auto DestroyStorageParameter = basement::DestroyObject<CInterfaceParameter>;

template <typename T>
T* Find(const std::map<InterfaceType, T*>& objects, InterfaceType type) {
  const auto entry = objects.find(type);
  return entry == objects.end() ? nullptr : entry->second;
}

// False when the type was new and its object could not be created.
template <typename T>
bool Register(basement::CFactory<T>& factory, std::map<InterfaceType, T*>& objects,
              InterfaceType type, const UNICODE_STRING& name) {
  T*& object = objects[type];
  if (!factory.FactoryRegister(type, name)) return true;
  object = factory.FactoryCreate(type);
  return object != nullptr;
}

template <typename T>
bool Unregister(basement::CFactory<T>& factory, std::map<InterfaceType, T*>& objects,
                InterfaceType type) {
  factory.FactoryDestroy(Find(objects, type));
  objects.erase(type);
  return factory.FactoryUnregister(type);
}

}  // namespace

CStorage::CStorageMember::CStorageMember()
    : storage_factory_(CreateStorageLib, DestroyStorageLib, false),
      parameter_factory_(CreateStorageParameter, DestroyStorageParameter, false) {}

CStorage::CStorageMember::~CStorageMember() {
  for (auto* parameter : selected_parameters_) parameter_factory_.FactoryDestroy(parameter);
  for (const auto& [type, parameter] : parameters_) parameter_factory_.FactoryDestroy(parameter);
  for (const auto& [type, instance] : instances_) storage_factory_.FactoryDestroy(instance);
}

bool CStorage::CStorageMember::RegisterType(InterfaceType type, const UNICODE_STRING& name) {
  Register(storage_factory_, instances_, type, name);
  return Register(parameter_factory_, parameters_, type, name);
}

bool CStorage::CStorageMember::UnregisterType(InterfaceType type) {
  if (current_ == FindInstance(type)) current_ = nullptr;
  Unregister(storage_factory_, instances_, type);
  return Unregister(parameter_factory_, parameters_, type);
}

CStorage* CStorage::CStorageMember::FindInstance(InterfaceType type) const {
  return Find(instances_, type);
}

CInterfaceParameter* CStorage::CStorageMember::FindParameter(InterfaceType type) const {
  return Find(parameters_, type);
}

CStorage* CStorage::CStorageMember::SelectInstance(InterfaceType type) {
  if (current_ && type != basement::kNoInterface && current_->GetType() != type) ReleaseInstance();
  if (current_ == nullptr) {
    current_ = FindInstance(type);
    if (current_ != nullptr) current_->Receive(type);
  }
  return current_;
}

NTSTATUS CStorage::CStorageMember::ReleaseInstance() {
  if (current_ == nullptr) return STATUS_UNSUCCESSFUL;
  return std::exchange(current_, nullptr)->Deinitialize();
}

CInterfaceParameter* CStorage::CStorageMember::SelectParameter(InterfaceType type) {
  if (type == basement::kNoInterface && current_ != nullptr) type = current_->GetType();
  if (current_parameter_ && type != basement::kNoInterface &&
      current_parameter_->GetType() != type) {
    if (CStorage* instance = FindInstance(current_parameter_->GetType())) instance->Deinitialize();
    current_parameter_ = nullptr;
  }
  if (current_parameter_ == nullptr && parameter_factory_.FactoryIsRegistered(type)) {
    CInterfaceParameter*& owned = selected_parameters_.emplace_back();
    current_parameter_ = owned = parameter_factory_.FactoryCreate(type);
  }
  return current_parameter_;
}

void CStorage::CStorageMember::ClearModel() {
  volumes.clear();
  drives.clear();
}

CStorage::CStorageMember& GetStorageMember() {
  return basement::Singleton<CStorage::CStorageMember>::Instance();
}

bool RegisterLocalStorage() {
  static wchar_t text[] = L"local storage";
  const UNICODE_STRING name{sizeof text - sizeof(wchar_t), sizeof text, text};
  return GetStorageMember().RegisterType(basement::kStorageInterface, name);
}

bool UnregisterLocalStorage() {
  return GetStorageMember().UnregisterType(basement::kStorageInterface);
}

CStorage* GetStorage(InterfaceType type) { return GetStorageMember().SelectInstance(type); }

NTSTATUS ReleaseStorage() { return GetStorageMember().ReleaseInstance(); }

CStorage* FindStorage(InterfaceType type) { return GetStorageMember().FindInstance(type); }

CInterfaceParameter* GetStorageParameter(InterfaceType type) {
  return GetStorageMember().SelectParameter(type);
}

}  // namespace storage
