#include "src/dll/log/log.h"

#include <algorithm>

#include "kvqxurm.h"
#include "src/dll/log/log_reader.h"
#include "src/dll/system/registry.h"
#include "tests/dll/scratch.h"
#include "tests/machine/hook.h"
#include "tests/machine/machine.h"
#include "tests/machine/registry.h"

namespace {

using Texts = std::vector<std::wstring>;

constexpr wchar_t kKey[] = L"SOFTWARE\\K&V\\K&V Quorvidex\\4";
constexpr size_t kStampLength = std::size(L"31.12.2008 23:59:59:999");

Texts TextsOf(const std::vector<LogEntry>& entries) {
  Texts texts;
  for (const LogEntry& entry : entries) texts.push_back(entry.text);
  return texts;
}

struct FileLog : CLog {
  FileLog(LogSlot slot, uint8_t rotation) {
    ConfigureEventSource(L"", false, kLogAudit, /*thread_id_prefix=*/false);
    REQUIRE(OpenFile(path, slot, rotation != 0, rotation));
  }

  const std::wstring path = test::NewFolder() + L"log";
};

// Loads the DLL with these settings, runs a job in it, and gives the path of its log.
std::wstring LogOfAJob(DWORD level, bool plain) {
  const machine::PrivateRegistry registry;
  const std::wstring folder = test::NewFolder();
  RegWriteDword(nullptr, kKey, L"__LogLevel__", level);
  RegWriteDword(nullptr, kKey, L"__LogToFile__", 1);
  RegWriteDword(nullptr, kKey, L"__NoFlush__", 1);
  RegWriteDword(nullptr, kKey, L"__LogNoEncrypt_@@__", plain ? CLog::kPlainTextSetting : 0);
  RegWriteString(nullptr, kKey, L"__LogFile__", folder + L"log_%P.txt");

  const base::UniqueModule library{LoadLibraryW(L"kvqxurm.dll")};
  const auto run = base::FindFunction<decltype(RunList)>(library.get(), "RunList");
  REQUIRE((run != nullptr));
  CHECK(run((folder + L"100%s missing").c_str(), KVQX_METHOD_ZEROS, 0, nullptr) == 1);
  return folder + base::Format(L"log_%lu.txt", GetCurrentProcessId());
}

}  // namespace

TEST_CASE("the DLL writes a text log by its settings") {
  const auto holds = [](const std::string& log, const char* text) {
    return log.find(text) != log.npos;
  };
  CHECK(test::FileContent(LogOfAJob(kLogOff, true)).empty());

  const std::string errors = test::FileContent(LogOfAJob(kLogError, true));
  CHECK(holds(errors, "100%s missing, IsShared: 0, Quorvidex Fehler: -9, Win32 Error: 0x00000002"));
  CHECK_FALSE(holds(errors, " AUD: "));

  const std::string audit = test::FileContent(LogOfAJob(kLogAudit, true));
  size_t at = 0;
  for (const char* text :
       {" AUD: LOGD:[", "] -> (diag_level=0x1, log_level=0x5\r\n", "host_log_test.exe'",
        "fver=0.0.0.0, pver=0.0.0.0", "cn='Microsoft Windows", "username='",
        "#tasks=", "TIME: SYSTEM LOCAL: ", " AUD: KVQXURM:[", "] STARTING LOG\r\n",
        "] CUrm::RunList (id:", "\tListe:g\xFCltig, Meth:6, Nur Analyze:Nein, CB:ung\xFCltig",
        "):  <-\r\n"}) {
    REQUIRE_MESSAGE((at = audit.find(text, at)) != audit.npos, std::string{text});
  }
  CHECK_FALSE(holds(audit, " DB1: "));
}

TEST_CASE("the DLL scrambles its log unless it is told not to") {
  const std::wstring path = LogOfAJob(kLogProgress, false);
  CHECK(test::FileContent(path).find("KVQXURM") == std::string::npos);
  const Texts texts = TextsOf(LogReader{path, CLog::kDefaultRotationCount}.ReadAll(true));
  CHECK(std::ranges::any_of(texts, [](auto& text) { return text.ends_with(L"Objektliste:"); }));
  CHECK(std::ranges::all_of(texts, [](auto& text) { return text.starts_with(L"["); }));
}

TEST_CASE("a line is filtered, joined and cut") {
  FileLog log{kTextSlot, 0};
  log.Write(kLogError, 0x2A, L"SRC", 0, L"one", nullptr, L"three");
  log.Write(kLogProgress, 0, L"SRC", 0, L"too detailed", nullptr, nullptr);
  SetLastError(ERROR_CRC);
  LogMessage(log, kLogAlways, L"", L"%d\n", 7);
  CHECK(GetLastError() == ERROR_CRC);
  LogMessage(log, kLogInfo, L"S", L"%s", std::wstring(20000, L'x').c_str());
  // A name may hold line ends, and must not make up lines of its own.
  LogMessage(log, kLogError, L"S", L"%s\r\n", L"a\r\n01.01.2000 00:00:00:000 ALW: b\rc\nd");
  log.Close();
  LogMessage(log, kLogAlways, L"S", L"too late");

  Texts lines = base::Split(test::FromUtf8(test::FileContent(log.path)), L'\n');
  for (std::wstring& line : lines) line.erase(0, kStampLength);
  CHECK(lines == Texts{L"ERR: SRC:one | three(EVENT 0x2a)\r", L"ALW: 7\r",
                       L"INF: S:" + std::wstring(4096, L'x') + L"\r",
                       L"ERR: S:a<CR><LF>01.01.2000 00:00:00:000 ALW: b<CR>c<LF>d\r"});
}

TEST_CASE("the log writes to a plain file of its own and to nothing else") {
  machine::Machine pc;
  machine::Volume& volume = pc.AddVolume(machine::Format::kNtfs);
  volume.WriteFile(L"victim.txt", "untouched");
  volume.MakeHardLink(L"hard.txt", L"victim.txt");
  // A link to a file with one name, which would pass for a plain file once followed.
  volume.WriteFile(L"alone.txt", "untouched");
  volume.MakeSymbolicLink(L"symbolic.txt", volume.NtPath(L"alone.txt"));
  volume.MakeFolder(L"folder");
  // The pipe's name is this process's own, so that copies of this test that run at once do not take
  // it from each other.
  const std::wstring pipe_name = L"\\\\.\\pipe\\kvq-log-" + std::to_wstring(GetCurrentProcessId());
  const base::UniqueHandle pipe{base::NullIfInvalid(
      CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND, 0, 1, 4096, 4096, 0, nullptr))};
  REQUIRE(pipe);

  CLog log;
  for (const std::wstring& path : {volume.Win32Path(L"symbolic.txt"), volume.Win32Path(L"hard.txt"),
                                   volume.Win32Path(L"folder"), pipe_name}) {
    CHECK_FALSE_MESSAGE(log.OpenFile(path, kTextSlot, false, 0), path);
    LogMessage(log, kLogAlways, L"S", L"written");
  }
  CHECK(volume.ReadText(L"victim.txt") == "untouched");
  CHECK(volume.ReadText(L"alone.txt") == "untouched");

  volume.WriteFile(L"log.txt", "old\r\n");
  REQUIRE(log.OpenFile(volume.Win32Path(L"log.txt"), kTextSlot, false, 0));
  LogMessage(log, kLogAlways, L"S", L"written");
  log.Close();
  const std::string content = volume.ReadText(L"log.txt");
  CAPTURE(content);
  CHECK(content.starts_with("old\r\n"));
  CHECK(content.ends_with("] written\r\n"));
}

TEST_CASE("a scrambled record has its fixed layout") {
  const LogEntry entry{.flags = 7, .level = 5, .time = {1, 2}, .source = L"KVQXURM"};
  CHECK(test::ToHex(EncodeLogRecord(entry, 4)) ==
        "00000100"
        "07000000"
        "36000000"
        "0400000005000000"
        "080000000100000002000000"
        "08000000b46515855525d400"
        "0100000000"
        "0100000000");
}

TEST_CASE("whatever is written is read back, at the limits too") {
  for (const uint8_t rotation : {0, 3, 8}) {
    FileLog log{kBinarySlot, rotation};
    const size_t terminator = rotation != 0;
    Texts expected;
    for (int round = 0; round < 5; ++round) {
      for (const size_t length : {0, 4095, 4096, 4097}) {
        LogMessage(log, kLogError, L"a source of 24 characters",
                   std::wstring(length, L'ä').c_str());
        expected.emplace_back(std::min(length, 4096 - terminator), L'ä');
      }
    }
    const std::vector<LogEntry> entries = LogReader{log.path, rotation}.ReadAll(true);
    REQUIRE((TextsOf(entries) == expected));
    CHECK(entries[0].source.size() == 20 - terminator);
  }
}

TEST_CASE("the reader finds its way past damage") {
  FileLog log{kBinarySlot, 3};
  for (const wchar_t* text : {L"1st", L"2nd", L"3rd"}) LogMessage(log, kLogError, L"S", text);
  log.Close();
  const std::string whole = test::FileContent(log.path);
  const size_t size = whole.size() / 3;

  const std::pair<size_t, HRESULT> damages[] = {
      {2, kLogWrongVersion}, {8, kLogDamaged},  {12, kLogDamaged},         {20, kLogDamaged},
      {32, kLogDamaged},     {41, kLogDamaged}, {37, kLogUnscrambleFailed}};
  for (const auto& [offset, error] : damages) {
    CAPTURE(offset);
    std::string damaged = whole + whole.substr(0, size - 1);
    damaged[size + offset] ^= 0x40;
    test::PutFile(log.path, damaged);

    LogReader reader{log.path, 3};
    LogEntry entry;
    CHECK(reader.ReadLogRecord(entry) == S_OK);
    CHECK(reader.ReadLogRecord(entry) == error);
    CHECK(reader.Resynchronize() == size);

    const std::vector<LogEntry> marked = LogReader{log.path, 3}.ReadAll(true);
    REQUIRE(marked.size() == 3);
    CHECK(marked[1].flags == LogEntry::kDamageMarker);
    CHECK(TextsOf(LogReader{log.path, 3}.ReadAll(false)) == Texts{L"1st", L"3rd"});
  }
}

TEST_CASE("a forwarded message reaches the event log, the callback and the console") {
  const machine::PrivateRegistry registry;
  std::vector<WORD> event_types;
  const machine::Hook events = machine::Intercept<decltype(ReportEventW)>(
      L"advapi32.dll", "ReportEventW", [&](auto, HANDLE, WORD type, auto...) {
        event_types.push_back(type);
        return TRUE;
      });
  const std::wstring screen = test::NewFolder() + L"screen";
  const auto console = test::Open(screen, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  static Texts lines;

  CLog log;
  log.SetEventMessageFile(L"messages.dll");
  REQUIRE(log.ConfigureEventSource(L"Source", true, kLogAudit, false) == S_OK);
  log.SetConsole(console.get(), false);
  log.SetCallback([](const wchar_t* line) {
    lines.push_back(line + kStampLength);
    throw 1;
  });
  CLog front;
  front.SetForwardLog(&log);
  for (const int level : {kLogError, kLogWarning, kLogAudit}) {
    front.Write(level, 0, L"S", 0, L"text", nullptr, nullptr);
  }

  CHECK(event_types ==
        std::vector<WORD>{EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE});
  CHECK(lines == Texts{L"ERR: S:text", L"WAR: S:text", L"AUD: S:text"});
  CHECK(test::FileContent(screen) == "text\ntext\ntext\n");
  CHECK(RegReadDword(nullptr, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Source",
                     L"TypesSupported") == 7);
}
