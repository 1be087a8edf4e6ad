#include "src/dll/log/diagnostics.h"

#include <clocale>
#include <vector>

#include "src/dll/system/file_version.h"
#include "src/dll/system/os_info.h"
#include "src/dll/system/paths.h"
#include "src/dll/system/task_list.h"
#include "src/dll/system/time_value.h"

namespace {

struct Printer {
  CLog& log;
  int level;

  template <typename... Arguments>
  void operator()(const wchar_t* format, Arguments... arguments) const {
    LogMessage(log, level, L"LOGD", format, arguments...);
  }
};

std::wstring PrintModulePath(const Printer& print, HMODULE module, const wchar_t* format) {
  std::wstring path = GetModulePath(module);
  if (path.empty()) {
    print(L"Error getting module path, dw=%lu, @err=%d", path.size(), GetLastError());
  } else {
    print(format, path.c_str());
  }
  return path;
}

void PrintVersions(const Printer& print, const std::wstring& path) {
  PackedVersion file;
  PackedVersion product;
  if (const HRESULT result = GetFileVersion(path, file); FAILED(result)) {
    print(L"Error getting file version, hr=0x%x, @err=%d", result, GetLastError());
  }
  if (const HRESULT result = GetProductVersion(path, product); FAILED(result)) {
    print(L"Error getting product version, hr=0x%x, @err=%d", result, GetLastError());
  }
  print(L"fver=%s, pver=%s", FormatVersion(file).c_str(), FormatVersion(product).c_str());
}

bool PrintModules(const Printer& print, HMODULE library) {
  print(L"Getting module (EXE)...");
  const HMODULE host = GetModuleHandleW(nullptr);
  print(L"module=0x%x", host);
  print(L"Getting module path...");
  const std::wstring host_path = PrintModulePath(print, host, L"module_path_exe='%s'");
  if (host_path.empty()) return false;
  print(L"Getting module path (DLL)...");
  const std::wstring library_path = PrintModulePath(print, library, L"module_path_dll='%s'");
  if (library_path.empty()) return false;

  print(L"Getting versions (EXE)...");
  PrintVersions(print, host_path);
  print(L"Getting versions (DLL)...");
  PrintVersions(print, library_path);
  return true;
}

void PrintOperatingSystem(const Printer& print) {
  print(L"Getting OS...");
  OsInfo os;
  OSVERSIONINFOEXW version{};
  if (const HRESULT result = GetOsInfo(os, &version); FAILED(result)) {
    return print(L"Error getting OS info, hr=0x%x, @err=%d", result, GetLastError());
  }
  print(L"OS: (SOSVI) cn='%s', lcn='%s', ver='%s'", os.product_name.c_str(), os.long_name.c_str(),
        os.version.c_str());
  print(L"OS: (SOSVI) oth='%s', sp='%s', bui='%s', osfl=%lx", os.other.c_str(),
        os.service_pack.c_str(), os.build.c_str(), os.flags);
  print(L"OS: (OSVI) pid=%lu, maj=%lu, min=%lu, bui=%lu", version.dwPlatformId,
        version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber);
}

void PrintName(const Printer& print, BOOL(WINAPI* ask)(wchar_t*, DWORD*), DWORD capacity,
               const wchar_t* format, const wchar_t* failure_format) {
  std::wstring name(capacity, L'\0');
  if (ask(name.data(), &capacity)) {
    print(format, name.c_str());
  } else {
    print(failure_format, FALSE, GetLastError());
  }
}

void PrintIdentity(const Printer& print) {
  print(L"Getting hostname...");
  PrintName(print, GetComputerNameW, MAX_COMPUTERNAME_LENGTH + 1, L"computername='%s'",
            L"GetComputerName() FAILED, b=%d, @err=%d");
  print(L"Getting username...");
  PrintName(print, GetUserNameW, MAX_PATH + 1, L"username='%s'",
            L"GetUserName() FAILED, b=%d, @err=%d");
  print(L"Getting commandline...");
  print(L"cmdline='%s'", GetCommandLineW());
}

void PrintTasks(const Printer& print) {
  print(L"Getting tasklist...");
  const uint32_t expected = GetTaskList(nullptr, 0);
  print(L"#tasks=%lu", expected);
  if (expected == 0) return;

  std::vector<TaskListEntry> tasks(2 * expected);
  tasks.resize(GetTaskList(tasks.data(), tasks.size()));
  print(L"#tasks_ret=%lu", tasks.size());
  for (size_t index = 0; index < tasks.size(); ++index) {
    print(L"%04lu: id=0x%08x, proc='%s'", index, tasks[index].process_id, tasks[index].name);
  }
}

void PrintTime(const Printer& print, const wchar_t* clock, const SYSTEMTIME& time) {
  print(L"TIME: SYSTEM %s: %02lu.%02lu.%04lu %02lu:%02lu:%02lu", clock, time.wDay, time.wMonth,
        time.wYear, time.wHour, time.wMinute, time.wSecond);
}

}  // namespace

void WriteDiagnostics(CLog& log, HMODULE library, uint32_t flags, int level) {
  const Printer audit{log, kLogAudit};
  audit(L"-> (diag_level=0x%x, log_level=0x%x", flags, level);
  audit(L"current_log_level=0x%x", log.level());
  if (!log.Passes(level)) return audit(L"<- NTD");

  const Printer print{log, level};
  if ((flags & kDiagnoseProcess) != 0 && PrintModules(print, library)) {
    PrintOperatingSystem(print);
    PrintIdentity(print);
    PrintTasks(print);
    WriteTimeDiagnostics(log, level);
  }
  print(L"<-");
}

void WriteTimeDiagnostics(CLog& log, int level) {
  const Printer print{log, level};
  const TimeValue now = TimeValue::Now();
  print(L"TIME: LOCALE='%s'", _wsetlocale(LC_ALL, nullptr));
  PrintTime(print, L"UTC", now.ToSystemTime());
  PrintTime(print, L"LOCAL", ToLocalTime(now.ToFileTime()));
}
