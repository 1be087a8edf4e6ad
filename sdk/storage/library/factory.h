// Creates the objects of an interface by their type number.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "base/lock.h"
#include "base/scope_exit.h"
#include "sdk/foundation/interface.h"

namespace basement {

using FactoryAllocate = void* (*)(size_t size);
using FactoryRelease = void (*)(void* memory);

struct FactoryName {
  InterfaceType type;
  UNICODE_STRING name;
};

class CBaseFactory {
 public:
  virtual ~CBaseFactory() = default;

  // The next name in the order of the types, or with `restart` the first. Null at the end.
  virtual const FactoryName* FactoryEnumerateNames(bool restart) = 0;
  virtual bool FactoryIsEmpty() const = 0;
  virtual size_t FactoryCount() const = 0;
};

// Builds a T in memory of the given routines or, without them, on the ordinary heap. Null when
// there is no memory.
template <typename T>
T* CreateObject(FactoryAllocate allocate, FactoryRelease release) try {
  if (allocate == nullptr) return std::make_unique<T>().release();
  void* const memory = allocate(sizeof(T));
  if (memory == nullptr) return nullptr;
  base::ScopeExit give_back{[&] { release(memory); }};
  T* const object = std::construct_at(static_cast<T*>(memory));
  give_back.Dismiss();
  return object;
} catch (const std::bad_alloc&) {
  return nullptr;
}

// The reverse, through a virtual destructor. Null is ignored.
template <typename T>
void DestroyObject(T* object, FactoryRelease release) {
  if (release == nullptr || object == nullptr) return std::default_delete<T>()(object);
  void* const memory = dynamic_cast<void*>(object);
  std::destroy_at(object);
  release(memory);
}

// May be used from any thread.
template <typename Product>
class CFactory : public CBaseFactory {
 public:
  using Create = Product* (*)(FactoryAllocate allocate, FactoryRelease release);
  using Destroy = void (*)(Product* object, FactoryRelease release);

  // With `use_malloc` the objects live in memory of malloc and free.
  CFactory(Create create, Destroy destroy, bool use_malloc)
      : create_(create),
        destroy_(destroy),
        allocate_(use_malloc ? std::malloc : nullptr),
        release_(use_malloc ? std::free : nullptr) {}

  // False when the type is registered already. The text of the name must outlive the registration.
  bool FactoryRegister(InterfaceType type, const UNICODE_STRING& name) {
    const base::ScopedLock locked{lock_};
    return names_.try_emplace(type, FactoryName{type, name}).second;
  }

  // False when the type was not registered.
  bool FactoryUnregister(InterfaceType type) {
    const base::ScopedLock locked{lock_};
    return names_.erase(type) != 0;
  }

  bool FactoryIsRegistered(InterfaceType type) const {
    const base::ScopedLock locked{lock_};
    return names_.contains(type);
  }

  // Null for a type that is not registered, and when there is no memory.
  Product* FactoryCreate(InterfaceType type) {
    const base::ScopedLock locked{lock_};
    return names_.contains(type) ? create_(allocate_, release_) : nullptr;
  }

  void FactoryDestroy(Product* object) {
    const base::ScopedLock locked{lock_};
    destroy_(object, release_);
  }

  const FactoryName* FactoryEnumerateNames(bool restart) override {
    const base::ScopedLock locked{lock_};
    if (restart) enumerated_.reset();
    const auto next = enumerated_ ? names_.upper_bound(*enumerated_) : names_.begin();
    if (next == names_.end()) return nullptr;
    enumerated_ = next->first;
    return &next->second;
  }

  bool FactoryIsEmpty() const override { return FactoryCount() == 0; }

  size_t FactoryCount() const override {
    const base::ScopedLock locked{lock_};
    return names_.size();
  }

 private:
  const Create create_;
  const Destroy destroy_;
  const FactoryAllocate allocate_;
  const FactoryRelease release_;

  mutable base::CriticalSection lock_;
  std::map<InterfaceType, FactoryName> names_;
  std::optional<InterfaceType> enumerated_;  // the last type that the enumeration gave
};

}  // namespace basement
