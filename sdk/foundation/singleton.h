#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "base/nt.h"
#include "base/scope_exit.h"

namespace basement {

enum class Lifetime {
  // Destroyed at exit or unloading, in the reverse order of building.
  kOrdinary,
  // Destroyed after all ordinary singletons and static objects, whose destructors may still trace
  // and record errors. For the foundation's own objects.
  kLast,
};

namespace detail {
struct LastDestruction {
  void (*destroy)();
  LastDestruction* next;
};
void DestroyLast(LastDestruction& entry);
}  // namespace detail

// The one object of a class in the process. It is built on first use, once however many threads
// ask. When it is used after its destruction it is built again in place and then stays for good.
// Its destructor may use Instance(); its constructor may not.
//
//   static CThing& Instance() { return Singleton<CThing>::Instance(); }
//
// A class with a private constructor or destructor makes Singleton<CThing> its friend.
template <typename T, Lifetime kLifetime = Lifetime::kOrdinary>
class Singleton {
 public:
  static T& Instance() {
    T* const instance = Existing();
    return instance ? *instance : Build();
  }

  // Null before the first use and after the destruction.
  static T* Existing() { return instance_.load(std::memory_order_acquire); }

  // No other thread may be using the object.
  static void Destroy() {
    if (T* const instance = Existing()) {
      instance->~T();
      instance_ = nullptr;
    }
  }

 private:
  static T& Build() {
    // A flag needs neither building nor destroying, so it works at any moment of the process.
    while (building_.test_and_set()) Sleep(1);
    const base::ScopeExit built{[] { building_.clear(); }};
    if (!Existing()) {
      alignas(T) static std::byte storage[sizeof(T)];
      T* const instance = new (storage) T;
      if (!std::exchange(registered_, true)) RegisterDestruction();
      instance_ = instance;
    }
    return *Existing();
  }

  static void RegisterDestruction() {
    if constexpr (kLifetime == Lifetime::kLast) {
      static detail::LastDestruction entry{Destroy, nullptr};
      detail::DestroyLast(entry);
    } else {
      std::atexit(Destroy);
    }
  }

  static inline std::atomic<T*> instance_ = nullptr;
  static inline std::atomic_flag building_;
  static inline bool registered_ = false;
};

}  // namespace basement
