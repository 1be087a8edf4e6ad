// Keeps objects alive that were retired while callers may still point to them.
#pragma once

#include <list>
#include <memory>
#include <new>
#include <set>

#include "base/lock.h"

namespace basement {

class CContainerElementBase {
 public:
  virtual ~CContainerElementBase() = default;
  // Deletes the object that is held, as the destructor does.
  virtual void Release() = 0;
};

template <typename T>
class CContainerElement : public CContainerElementBase {
 public:
  explicit CContainerElement(std::unique_ptr<T> object) : object_(std::move(object)) {}
  void Release() override { object_.reset(); }

 private:
  std::unique_ptr<T> object_;
};

class CGarbageCollector {
 public:
  static CGarbageCollector& Instance();
  ~CGarbageCollector() { DeleteAll(); }

  // Takes the object over, unless it is null or retired already. When there is no memory for its
  // holder it is never deleted: a leak does less harm than a dangling pointer.
  template <typename T>
  void Add(T* object) {
    const base::ScopedLock locked{lock_};
    if (!object || objects_.contains(object)) return;
    std::unique_ptr<T> owned{object};
    try {
      objects_.insert(object);
      auto& holder = holders_.emplace_back();
      holder = std::make_unique<CContainerElement<T>>(std::move(owned));
    } catch (const std::bad_alloc&) {
      static_cast<void>(owned.release());
    }
  }

  // Nobody may point to a retired object any more.
  void DeleteAll();

 private:
  base::CriticalSection lock_;
  std::list<std::unique_ptr<CContainerElementBase>> holders_;
  std::set<const void*> objects_;
};

template <typename T>
void ContainerAdd(T* object) {
  CGarbageCollector::Instance().Add(object);
}

template <typename T>
void ContainerAdd(std::unique_ptr<T> object) {
  CGarbageCollector::Instance().Add(object.release());
}

}  // namespace basement
