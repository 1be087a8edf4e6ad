// The compiler's runtime makes a semaphore for each of its locks and closes hardly any of them, so
// every load of the DLL would cost the host a few handles. The linker sends the runtime here (see
// CMakeLists.txt): the semaphores are ours, and are closed when the DLL is unloaded.
#include <array>
#include <atomic>

#include "base/handle.h"

namespace {

// The locks are static objects, so they are few. One that is taken after this has gone does not
// miss its semaphore: only a thread that has to wait needs it, and by then there is only one.
constinit std::array<base::UniqueHandle, 32> semaphores;
constinit std::atomic<size_t> count = 0;

HANDLE WINAPI CreateKeptSemaphore(SECURITY_ATTRIBUTES* attributes, LONG initial, LONG maximum,
                                  const wchar_t* /*no name*/) {
  // The wide form would lead back here.
  HANDLE semaphore = CreateSemaphoreA(attributes, initial, maximum, nullptr);
  if (const size_t index = count++; index < semaphores.size()) semaphores[index].reset(semaphore);
  return semaphore;
}

}  // namespace

extern "C" {

// The runtime calls through the import table, so this stands in for an entry of it.
auto* runtime_create_semaphore asm("___wrap__imp__CreateSemaphoreW@16") = &CreateKeptSemaphore;

void RuntimeDestroyLock(void* lock) asm("___wrap___gthr_win32_mutex_destroy");
void RuntimeDestroyLock(void* /*lock*/) {}

}  // extern "C"
