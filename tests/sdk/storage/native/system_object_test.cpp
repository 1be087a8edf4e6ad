#include "sdk/storage/native/system_object.h"

#include "base/event.h"
#include "sdk/storage/native/process_object.h"
#include "sdk/storage/native/thread_container.h"
#include "sdk/storage/native/thread_object.h"
#include "tests/machine/system/system_process.h"
#include "tests/sdk/storage/native/listener.h"

using namespace machine;
using namespace windows_system;

namespace {

std::string TestsOf(const CSystemObject& system) {
  std::string answers;
  for (const bool answer :
       {system.IsNT4OrLater(), system.Is2000OrLater(), system.IsXPOrLater(),
        system.IsServer2003OrLater(), system.IsVista(), system.IsServer2008()}) {
    answers += answer ? '+' : '-';
  }
  return answers;
}

}  // namespace

TEST_CASE("system: version tests, names and privileges") {
  Version server2008{Windows::kVista};
  server2008.product_type = VER_NT_SERVER;
  Version seven{Windows::kVista};
  seven.minor = 1;
  const std::tuple<Version, const char*, std::wstring, bool> cases[] = {
      {Windows::k2000, "++----", L"Windows 2000", true},
      {Windows::kXp, "+++---", L"Windows XP", true},
      {Windows::kServer2003, "++++--", L"Windows 2003 Server", true},
      {Windows::kVista, "+++++-", L"Windows Vista", false},
      {server2008, "++++++", L"Windows Vista", false},
      {seven, "++++--", L"Windows 2003 Server", true},
  };
  for (const auto& [version, tests, name, wants_debug] : cases) {
    Machine pc{version};
    pc.Equipment<SystemProcess>();
    test::Listener listener;
    const Hook refuse = Intercept<decltype(RtlAdjustPrivilege)>(
        L"ntdll.dll", "RtlAdjustPrivilege",
        [](auto, ULONG, BOOLEAN, BOOLEAN, BOOLEAN*) { return STATUS_PRIVILEGE_NOT_HELD; });

    const CNativeSystemObject system;
    CHECK(TestsOf(system) == tests);
    CHECK(OSVersionText().str() == name + L" service pack " +
                                       std::to_wstring(version.service_pack) + L".0 build " +
                                       std::to_wstring(version.build));
    test::Listener::Lines missing{L"no SE_BACKUP_PRIVILEGE privilege",
                                  L"no SE_RESTORE_PRIVILEGE privilege"};
    if (wants_debug) missing.insert(missing.begin(), L"no SE_DEBUG_PRIVILEGE privilege");
    CHECK(listener.Traced(basement::MessageCode::kTextLine) == missing);
  }
}

TEST_CASE("system: the last reference closes the System process and forgets the version") {
  Machine pc{Windows::kXp};
  pc.Equipment<SystemProcess>();
  CNativeSystemObject system;
  {
    CNativeSystemObject other;
    other.Reinitialize();
  }
  CHECK(TestsOf(system) == "+++---");
  CHECK(SystemProcessId() == SystemProcess::kId);
  CHECK(SystemProcessHandle() != nullptr);
  CHECK(SystemDriveLetter() == L'C');

  system.Release();
  CHECK(TestsOf(system) == "------");
  CHECK(SystemProcessHandle() == nullptr);
  system.Initialize();
}

TEST_CASE("system: the handle table is read at the second try, or not at all") {
  Machine pc;
  SystemProcess& process = pc.Equipment<SystemProcess>();
  const CNativeSystemObject system;
  HandleTable table;
  REQUIRE(system.QueryHandleTable(&table));
  CHECK(table.size() == process.other_handles);

  const Hook grow = Intercept<decltype(NtQuerySystemInformation)>(
      L"ntdll.dll", "NtQuerySystemInformation", [&](auto original, auto... arguments) {
        process.other_handles *= 3;
        return original(arguments...);
      });
  CHECK_FALSE(system.QueryHandleTable(&table));
  CHECK(table.empty());
  CHECK(test::LastErrorIs(storage::SourceFile::kSystemObject,
                          storage::StorageError::kSystemCallFailed));
}

TEST_CASE("system: a process's name is read only inside the list") {
  Machine pc;
  pc.Equipment<SystemProcess>();
  // Every name but the last points out of the list, at one that would match.
  static constexpr wchar_t kElsewhere[] = L"Planted.exe";
  const Hook astray = Intercept<decltype(NtQuerySystemInformation)>(
      L"ntdll.dll", "NtQuerySystemInformation",
      [](auto original, auto info_class, void* buffer, ULONG length, ULONG* needed) {
        const NTSTATUS status = original(info_class, buffer, length, needed);
        if (!NT_SUCCESS(status) || info_class != SystemProcessInformation) return status;
        for (auto* entry = static_cast<uint8_t*>(buffer);;) {
          auto* const process = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(entry);
          if (process->NextEntryOffset == 0) break;
          process->ImageName.Buffer = const_cast<wchar_t*>(kElsewhere);
          process->ImageName.Length = process->ImageName.MaximumLength =
              sizeof kElsewhere - sizeof(wchar_t);
          entry += process->NextEntryOffset;
        }
        return status;
      });
  DWORD id = 0;
  CHECK_FALSE(CNativeProcessObject{}.FindProcessIdByName(L"Planted.exe", &id));
}

TEST_CASE("system: processes are found by their whole names, descriptors made from texts") {
  Machine pc;
  pc.Equipment<SystemProcess>();
  DWORD id = 0;
  CHECK(CNativeProcessObject{}.FindProcessIdByName(L"sYSTEM", &id));
  CHECK(id == SystemProcess::kId);
  CHECK_FALSE(CNativeProcessObject{}.FindProcessIdByName(L"Syst", &id));

  SECURITY_ATTRIBUTES attributes{};
  CHECK_FALSE(CNativeSystemObject{}.ConvertSecurityDescriptor(&attributes, L"nonsense"));
  REQUIRE(CNativeSystemObject{}.ConvertSecurityDescriptor(&attributes, L"D:(A;;GA;;;BA)"));
  const base::UniqueLocal<void> descriptor{attributes.lpSecurityDescriptor};
  CHECK(IsValidSecurityDescriptor(descriptor.get()));
}

TEST_CASE("threads: one is registered while it exists, and terminated if it does not end") {
  base::Event running;
  const auto routine = [](void* event) WINAPI -> DWORD {
    static_cast<base::Event*>(event)->Set();
    for (;;) Sleep(INFINITE);
  };
  CNativeThread thread;
  CHECK(thread.Terminate(STATUS_SUCCESS) == STATUS_INVALID_HANDLE);
  REQUIRE(thread.Create(NtCurrentProcess(), nullptr, true, 0, 0, 0, routine, &running) ==
          STATUS_SUCCESS);
  ULONG suspensions = 0;
  CHECK(thread.Resume(&suspensions) == STATUS_SUCCESS);
  CHECK(suspensions == 1);
  running.Wait();
  CHECK(thread.IsRunning());

  const HANDLE handle = thread.handle();
  CHECK(CThreadContainer::Instance().LastInChain(handle) == ULongToHandle(GetCurrentThreadId()));
  const base::UniqueHandle watch{
      OpenThread(THREAD_ALL_ACCESS, FALSE, HandleToULong(thread.client_id().UniqueThread))};
  CHECK(thread.WaitAndClose(0) == STATUS_SUCCESS);
  CHECK(CThreadContainer::Instance().LastInChain(handle) == nullptr);
  DWORD exit_code = 0;
  WaitForSingleObject(watch.get(), INFINITE);
  GetExitCodeThread(watch.get(), &exit_code);
  CHECK(exit_code == static_cast<DWORD>(STATUS_UNSUCCESSFUL));
}

TEST_CASE("threads: chains of creators end, even in a circle") {
  const auto id = [](ULONG number) { return ULongToHandle(number); };
  CThreadContainer container;
  container.PushBack(id(4), id(8));
  container.PushBack(id(4), id(99));
  container.PushBack(id(8), id(12));
  CHECK(container.LastInChain(id(4)) == id(12));
  CHECK(container.IsInChain(id(12), id(4)));
  CHECK_FALSE(container.IsInChain(id(4), id(12)));
  container.PushBack(id(12), id(4));
  CHECK_FALSE(container.IsInChain(id(99), id(4)));
}
