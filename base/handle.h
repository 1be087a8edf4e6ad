// Owners of handles and of other resources that one call releases.
#pragma once

#include <utility>

#include "base/nt.h"

namespace base {

// Owns a value of T, where T{} stands for nothing, and hands it to `Release` in the end.
template <typename T, auto Release>
class UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(T value) : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  T get() const { return value_; }
  explicit operator bool() const { return value_ != T{}; }

  // Releases what is held and gives the address for a call that returns a new resource.
  T* put() {
    reset();
    return &value_;
  }

  T release() { return std::exchange(value_, T{}); }

  void reset(T value = T{}) {
    if (const T old = std::exchange(value_, value); old != T{}) Release(old);
  }

 private:
  T value_{};
};

namespace detail {
// An imported function has no constant address, so it cannot be a template argument itself.
inline void CloseKey(HKEY key) { RegCloseKey(key); }
inline void CloseSearch(HANDLE search) { FindClose(search); }
inline void Unload(HMODULE module) { FreeLibrary(module); }
inline void FreeLocal(void* memory) { LocalFree(memory); }
inline void Unmap(void* view) { UnmapViewOfFile(view); }
}  // namespace detail

using UniqueHandle = UniqueResource<HANDLE, NtClose>;
using UniqueKey = UniqueResource<HKEY, detail::CloseKey>;
using UniqueSearch = UniqueResource<HANDLE, detail::CloseSearch>;
using UniqueModule = UniqueResource<HMODULE, detail::Unload>;
using UniqueView = UniqueResource<void*, detail::Unmap>;
template <typename T>
using UniqueLocal = UniqueResource<T*, detail::FreeLocal>;

// For the calls that fail with INVALID_HANDLE_VALUE instead of null.
inline HANDLE NullIfInvalid(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Looks up a function that not every Windows has. Null when the module or the function is missing.
template <typename Function>
Function* FindFunction(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace base
