#include "src/dll/system/debug_output.h"
#include "src/dll/system/error_message.h"
#include "src/dll/system/file_version.h"
#include "src/dll/system/os_info.h"
#include "src/dll/system/security.h"
#include "src/dll/system/task_list.h"
#include "src/dll/system/text_utilities.h"
#include "src/dll/system/time_value.h"
#include "tests/dll/scratch.h"
#include "tests/machine/machine.h"

#include <winperf.h>

#include <algorithm>

namespace {

constexpr DWORD kProcessObject = 230;
constexpr DWORD kIdCounter = 784;

// Performance data with the idle process and one other.
base::Bytes ProcessCounters() {
  struct Instance {
    PERF_INSTANCE_DEFINITION definition;
    wchar_t name[6];
    DWORD counters[3];
  };
  struct {
    PERF_DATA_BLOCK header;
    PERF_OBJECT_TYPE object;
    PERF_COUNTER_DEFINITION counters[2];
    Instance instances[2];
  } data{};
  std::wstring_view{L"PERF"}.copy(data.header.Signature, 4);
  data.header.HeaderLength = sizeof data.header;
  data.header.NumObjectTypes = 1;
  data.object.HeaderLength = sizeof data.object;
  data.object.DefinitionLength = sizeof data.object + sizeof data.counters;
  data.object.TotalByteLength = data.object.DefinitionLength + sizeof data.instances;
  data.object.ObjectNameTitleIndex = kProcessObject;
  data.object.NumCounters = data.object.NumInstances = 2;
  data.counters[0].ByteLength = data.counters[1].ByteLength = sizeof data.counters[0];
  data.counters[1].CounterNameTitleIndex = kIdCounter;
  data.counters[1].CounterOffset = 2 * sizeof(DWORD);
  PERF_INSTANCE_DEFINITION definition{};
  definition.ByteLength = offsetof(Instance, counters);
  definition.NameOffset = offsetof(Instance, name);
  data.instances[0] = {definition, L"Idle", {sizeof Instance::counters, 9, 0}};
  data.instances[1] = {definition, L"smss", {sizeof Instance::counters, 9, 412}};
  base::Bytes bytes;
  base::Append(bytes, base::BytesOf(data));
  return bytes;
}

}  // namespace

TEST_CASE("text utilities") {
  CHECK(ReplaceSubstring(L"aaab", L"aa", L"a") == L"aab");
  CHECK(ReplaceSubstring(L"ab", L"", L"x") == L"ab");
  CHECK(RemoveCharacter(L"*a**b", L'*') == L"ab");
  CHECK(TrimLeadingBlanks(L" \r\na ") == L"a ");
  CHECK(TrimTrailingBlanks(L" a \r\n") == L" a");
  CHECK(TrimTrailingBlanks(L"  ").empty());
  CHECK(EnsureCrLf(L"") == L"\r\n");
  CHECK(EnsureCrLf(L"a\n") == L"a\n");
  CHECK(ShortenFromLeft(L"0123456789", 6) == L"...789");
  CHECK(ShortenFromLeft(L"0123456789", 2) == L"..");
  CHECK(FormatInt64Grouped(int64_t{-123456}) == L"-123,456");
  CHECK(FormatInt64Grouped(UINT64_MAX) == L"18,446,744,073,709,551,615");
  CHECK(AnsiToUtf16WithBom("\x80") == L"\xFEFF\x0080");

  std::wstring_view text = L"\r\none\n\rtwo\r\rthree";
  for (const wchar_t* line : {L"one", L"two", L"three"}) CHECK(NextLine(text) == line);
  CHECK_FALSE(NextLine(text));
}

TEST_CASE("times convert and count") {
  const TimeValue leap_day{2008, 2, 29, 23, 59, 58};
  CHECK(leap_day.seconds_since_1970() == 1204329598);
  CHECK(TimeValue{leap_day.ToFileTime()} == leap_day);
  CHECK(TimeValue::FromFatTime(0x385D, 0xBF7D) == leap_day);
  CHECK(leap_day.weekday() == 5);
  CHECK((leap_day + TimeSpan{0, 0, 0, 2}).Format(L"%Y%m%d%H%M%S %j") == L"20080301000000 061");
  const TimeSpan span = leap_day - TimeValue{2008, 2, 27, 20, 55, 53};
  CHECK(std::array<int64_t, 4>{span.days(), span.hours(), span.minutes(), span.seconds()} ==
        std::array<int64_t, 4>{2, 3, 4, 5});
}

TEST_CASE("versions are packed, raised and read from files") {
  const PackedVersion xp = PackVersion(ParseVersion4(L"5.1.2600.0").value());
  CHECK(xp == PackedVersion{0x05010A28, 0});
  CHECK_FALSE(ParseVersion4(L"5.1.2600"));
  CHECK(FormatVersion(RaiseVersion(xp, kMinor, 2)) == L"5.3.0.1");
  CHECK(CompareVersion(xp, RaiseVersion(xp, kRevision, 1)) == -1);
  CHECK(CompareVersion(PackVersion({200, 0, 0, 0}), xp) == 1);

  PackedVersion version;
  CHECK(GetFileVersion(L"kvqxurm.dll", version) == S_OK);
  CHECK(UnpackVersion(version)[kMajor] == 4);
  CHECK(GetProductName(L"kvqxurm.dll").value_or(L"").ends_with(L"Quorvidex"));
  CHECK(GetProductVersion(test::ModulePath(), version) == E_UNEXPECTED);
}

TEST_CASE("the task list comes from the performance counters") {
  const machine::PrivateRegistry registry;
  const wchar_t names[] = L"1\0001847\000230\000Process\000784\000ID Process\000";
  RegSetKeyValueW(HKEY_LOCAL_MACHINE,
                  L"software\\microsoft\\windows nt\\currentversion\\perflib\\009", L"Counters",
                  REG_MULTI_SZ, names, sizeof names);
  base::Bytes counters = ProcessCounters();
  counters.resize(100000);
  const machine::Hook hook = machine::Intercept<decltype(RegQueryValueExW)>(
      L"advapi32.dll", "RegQueryValueExW",
      [&](auto original, HKEY key, const wchar_t* name, DWORD* reserved, DWORD* type, BYTE* data,
          DWORD* size) -> LSTATUS {
        if (key != HKEY_PERFORMANCE_DATA) return original(key, name, reserved, type, data, size);
        if (std::wstring_view{name} != L"230") return ERROR_FILE_NOT_FOUND;
        if (*size < counters.size()) return ERROR_MORE_DATA;
        *size = std::ranges::copy(counters, data).out - data;
        return ERROR_SUCCESS;
      });

  TaskListEntry tasks[3];
  CHECK(GetTaskList(nullptr, 0) == 2);
  CHECK(GetTaskList(tasks, 1) == 0);
  REQUIRE(GetTaskList(tasks, 3) == 2);
  CHECK(tasks[0].process_id == -2);
  CHECK(tasks[1].process_id == 412);
  CHECK(std::wstring{tasks[1].name} == L"smss.exe");
}

TEST_CASE("damaged performance data gives no more processes than it holds") {
  const base::Bytes whole = ProcessCounters();
  for (size_t offset = 0; offset < whole.size(); offset += sizeof(DWORD)) {
    for (const DWORD value : {0ul, 0x7FFFFFFFul, 0xFFFFFFFFul}) {
      base::Bytes damaged = whole;
      base::Store(damaged, offset, value);
      CHECK(ParseProcessCounters(damaged, kProcessObject, kIdCounter).size() <= 2);
    }
  }
}

TEST_CASE("each Windows is called by its name") {
  using machine::Windows;
  machine::Version old_nt{Windows::kNt4};
  old_nt.has_extended_record = false;
  const struct {
    machine::Version version;
    uint32_t flags;
    std::wstring name;
  } cases[] = {
      {old_nt, 0x4011, L"Microsoft Windows NT Workstation 4.0 (1381)"},
      {Windows::kXp, 0x40011, L"Microsoft Windows XP Workstation 5.1 (2600)"},
      {Windows::kServer2003, 0x80011, L"Microsoft Windows 2003 Server 5.2 (3790)"},
  };
  for (const auto& [version, flags, name] : cases) {
    const machine::Machine pc{version};
    OsInfo info;
    REQUIRE(GetOsInfo(info) == S_OK);
    CHECK(info.flags == flags);
    CHECK(info.long_name == name);
  }
}

TEST_CASE("a system message without a line end loses nothing") {
  const machine::Hook hook = machine::Intercept<decltype(FormatMessageW)>(
      L"kernel32.dll", "FormatMessageW",
      [](auto original, DWORD, const void*, auto... rest) -> DWORD {
        return original(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING, L"All of it.",
                        rest...);
      });
  CHECK(SystemErrorMessage(ERROR_CRC) == L"All of it.");
}

TEST_CASE("a privilege that the process does not hold cannot be enabled") {
  CHECK(SetPrivilege(SE_SHUTDOWN_NAME, false));
  CHECK_FALSE(SetPrivilege(SE_CREATE_TOKEN_NAME, true));
}

TEST_CASE("child: prints to a file" * doctest::skip()) {
  const auto file = test::Open(L"printed", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  const bool redirected = RedirectStdHandles(file.get(), file.get(), file.get());
  std::fputs("line\n", stdout);
  std::fflush(stdout);
  ExitProcess(!redirected);
}

TEST_CASE("the standard streams can be redirected") {
  CHECK(test::RunInNewProcess(L"child: prints to a file") == 0);
  CHECK(test::FileContent(L"printed") == "line\r\n");
}
