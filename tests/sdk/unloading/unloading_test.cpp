#include <algorithm>
#include <atomic>
#include <vector>

#include "base/arithmetic.h"
#include "base/event.h"
#include "tests/machine/hook.h"
#include "tests/sdk/unloading/library/subject.h"
#include "tests/support/leftovers.h"
#include "tests/support/process.h"
#include "tests/support/test.h"

namespace test {
namespace {

constexpr wchar_t kSubject[] = L"unloading_subject.dll";
constexpr LONG kMessages = 2;  // the start and the result of the operation
constexpr LONG kDestructors = 3;

// Reports a wait under the loader lock that cannot be met at once: no other thread can end then.
machine::Hook OnStall(std::function<void()> report) {
  return machine::Intercept<decltype(WaitForSingleObject)>(
      L"kernel32.dll", "WaitForSingleObject", [report](auto wait, HANDLE object, DWORD limit) {
        const bool in_loader = HandleToULong(NtLoaderLock().OwningThread) == GetCurrentThreadId();
        const DWORD result = wait(object, in_loader ? 0 : limit);
        if (in_loader && limit != 0 && result == WAIT_TIMEOUT) report();
        return result;
      });
}

struct Subject {
  Subject() {
    REQUIRE(module);
    base::FindFunction<StartSubject>(module.get(), "Start")(&state);
  }

  void Stop() const { base::FindFunction<StopSubject>(module.get(), "Stop")(); }

  base::Event entered;
  base::Event gate;
  SubjectState state{entered.get(), gate.get(), 0, 0};
  base::UniqueModule module{LoadLibraryW(kSubject)};
};

bool IsLoaded() { return GetModuleHandleW(kSubject) != nullptr; }

// Without semaphores: this DLL leaves those of the compiler's runtime open.
int CountHandles() {
  const std::vector<std::wstring> types = OpenHandleTypes();
  return std::ssize(types) - std::ranges::count(types, L"Semaphore");
}

int CountPoolRegions() {
  int count = 0;
  MEMORY_BASIC_INFORMATION region;
  for (uintptr_t address = 0;
       VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region);
       address += region.RegionSize) {
    if (region.State == MEM_COMMIT && region.RegionSize == 32 * base::kMiB) ++count;
  }
  return count;
}

TEST_CASE("a DLL that was stopped unloads at once and leaves nothing behind, again and again") {
  int handles = 0;
  for (int round = 0; round < 20; ++round) {
    Subject subject;
    REQUIRE(CountPoolRegions() == 3);
    subject.gate.Set();
    subject.Stop();
    REQUIRE(subject.state.delivered == kMessages);
    subject.module.reset();

    REQUIRE_FALSE(IsLoaded());
    REQUIRE(subject.state.destructors_run == kDestructors);
    REQUIRE(OtherThreads().empty());
    REQUIRE(CountPoolRegions() == 0);
    if (round == 0) handles = CountHandles();
    REQUIRE(CountHandles() == handles);
  }
}

TEST_CASE("a DLL that is freed in mid-delivery stays until its threads have ended") {
  std::atomic<int> stalls = 0;
  const machine::Hook watch = OnStall([&] { ++stalls; });
  int handles = 0;
  for (int round = 0; round < 3; ++round) {
    Subject subject;
    subject.entered.Wait();
    subject.module.reset();
    REQUIRE(IsLoaded());
    REQUIRE(subject.state.destructors_run == 0);

    auto threads = OtherThreads();
    subject.gate.Set();
    for (const base::UniqueHandle& thread : threads) WaitForSingleObject(thread.get(), INFINITE);
    threads.clear();
    REQUIRE(stalls == 0);
    REQUIRE_FALSE(IsLoaded());
    REQUIRE(subject.state.delivered == kMessages);
    REQUIRE(subject.state.destructors_run == kDestructors);
    REQUIRE(OtherThreads().empty());
    REQUIRE(CountPoolRegions() == 0);
    if (round == 0) handles = CountHandles();
    REQUIRE(CountHandles() == handles);
  }
}

constexpr DWORD kExitCode = 42;

// The loader swallows a crash in a DLL that is being detached.
LONG WINAPI ExitWithCrashCode(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Waits until both delivery threads run: an emulated processor may not survive the end of a thread
// that is only just starting.
void ExitInMidDelivery(bool receiver_returns) {
  base::Event logging;
  const machine::Hook flushing = machine::Intercept<decltype(FlushFileBuffers)>(
      L"kernel32.dll", "FlushFileBuffers",
      [&, caller = GetCurrentThreadId()](auto flush, HANDLE file) {
        if (GetCurrentThreadId() != caller) logging.Set();
        return flush(file);
      });
  const machine::Hook watch = OnStall([] { TerminateProcess(GetCurrentProcess(), WAIT_TIMEOUT); });
  Subject subject;
  subject.entered.Wait();
  logging.Wait();
  if (receiver_returns) subject.gate.Set();
  AddVectoredExceptionHandler(TRUE, ExitWithCrashCode);
  ExitProcess(kExitCode);
}

TEST_CASE("exit while a receiver is being called" * doctest::skip()) {
  ExitInMidDelivery(/*receiver_returns=*/false);
}

TEST_CASE("exit while the threads are at work" * doctest::skip()) {
  ExitInMidDelivery(/*receiver_returns=*/true);
}

TEST_CASE("a process ends cleanly and at once whatever the DLL's threads are doing") {
  CHECK(RunInNewProcess(L"exit while a receiver is being called") == kExitCode);
  CHECK(RunInNewProcess(L"exit while the threads are at work") == kExitCode);
}

}  // namespace
}  // namespace test
