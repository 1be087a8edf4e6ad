// Stands in for functions of Windows.
//
//   const Hook hook = Intercept<decltype(ExitWindowsEx)>(
//       L"user32.dll", "ExitWindowsEx", [&](auto original, UINT flags, DWORD reason) { ... });
//
// A hook catches the calls of every module, those loaded later too, whether they import the
// function or look it up. Call `original` to pass a call on: the function's own name leads back to
// the hook. To see a call before the machine does, make the hook after the Machine.
//
// The optimiser takes the address of an import for a constant. A function that calls it directly
// both before and after the first hook on it may miss the hook: call it from another function.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/lock.h"
#include "base/nt.h"

namespace machine {

// Calls are intercepted as long as this lives.
class [[nodiscard]] Hook {
 public:
  Hook() = default;
  explicit Hook(std::function<void()> remove)
      : removal_(nullptr, [remove = std::move(remove)](void*) { remove(); }) {}

 private:
  std::shared_ptr<void> removal_;
};

namespace detail {

// Redirects an export and all imports of it for good. `*original` is set before that takes effect.
void Redirect(const wchar_t* module, const char* name, void* replacement, void** original);

base::CriticalSection& HookLock();

template <typename Function, typename Handler>
struct Trampoline;

// One for each place in the source that intercepts. Without a handler it passes calls on, so an
// address that somebody has kept stays good.
template <typename Result, typename... Arguments, typename Handler>
struct Trampoline<Result WINAPI(Arguments...), Handler> {
  static Result WINAPI Call(Arguments... arguments) {
    const auto next = reinterpret_cast<Result(WINAPI*)(Arguments...)>(original);
    const std::shared_ptr<Handler> current = Current();
    if (!current) return next(arguments...);
    return (*current)(next, arguments...);
  }

  static std::shared_ptr<Handler> Current() {
    const base::ScopedLock lock{HookLock()};
    return handler;
  }

  static std::shared_ptr<Handler> Exchange(std::shared_ptr<Handler> other) {
    const base::ScopedLock lock{HookLock()};
    return std::exchange(handler, std::move(other));
  }

  static inline void* original = nullptr;
  static inline std::shared_ptr<Handler> handler;
};

}  // namespace detail

// `handler` is a lambda that takes the original function and then its arguments. It runs on the
// caller's thread and holds no lock. One lambda serves one function.
template <typename Function, typename Handler>
Hook Intercept(const wchar_t* module, const char* name, Handler handler) {
  using Trampoline = detail::Trampoline<Function, Handler>;
  if (Trampoline::original == nullptr) {
    detail::Redirect(module, name, reinterpret_cast<void*>(&Trampoline::Call),
                     &Trampoline::original);
  }
  const auto outer = Trampoline::Exchange(std::make_shared<Handler>(std::move(handler)));
  return Hook{[outer] { Trampoline::Exchange(outer); }};
}

// Makes a DLL that Wine lacks loadable, with these functions as its exports. One at a time.
Hook ProvideModule(std::wstring file_name, std::map<std::string, void*> functions);

}  // namespace machine
