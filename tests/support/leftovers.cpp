#include "tests/support/leftovers.h"

#include <tlhelp32.h>

#include <algorithm>

#include "base/text.h"

namespace test {

std::vector<base::UniqueHandle> OtherThreads() {
  const base::UniqueHandle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)};
  std::vector<base::UniqueHandle> threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (bool more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    if (entry.th32ThreadID == GetCurrentThreadId()) continue;
    base::UniqueHandle thread{OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID)};
    if (WaitForSingleObject(thread.get(), 0) == WAIT_TIMEOUT) threads.push_back(std::move(thread));
  }
  return threads;
}

std::vector<std::wstring> OpenHandleTypes() {
  std::vector<std::wstring> types;
  for (ULONG value = 4; value < 1024; value += 4) {
    PUBLIC_OBJECT_TYPE_INFORMATION type[2];  // with room for the name
    const NTSTATUS status =
        NtQueryObject(ULongToHandle(value), ObjectTypeInformation, type, sizeof type, nullptr);
    if (NT_SUCCESS(status)) types.emplace_back(base::ToView(type->TypeName));
  }
  std::ranges::sort(types);
  return types;
}

}  // namespace test
