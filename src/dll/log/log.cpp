#include "src/dll/log/log.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "src/dll/log/diagnostics.h"
#include "src/dll/system/files.h"
#include "src/dll/system/registry.h"
#include "src/dll/system/text_utilities.h"

namespace {

constexpr size_t kMaxEventSourceLength = 40;

WORD EventType(int level) {
  if (level == kLogCritical || level == kLogError) return EVENTLOG_ERROR_TYPE;
  return level == kLogWarning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE;
}

bool DescribeEventSource(const std::wstring& name, const std::wstring& message_file) {
  constexpr DWORD kTypes = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
  return RegWriteExpandString(HKEY_LOCAL_MACHINE, key, L"EventMessageFile", message_file) &&
         RegWriteDword(HKEY_LOCAL_MACHINE, key, L"TypesSupported", kTypes);
}

// The console's output may have been redirected to a file, which takes bytes.
void PrintLine(HANDLE console, std::wstring line) {
  line += L'\n';
  if (DWORD written; WriteConsoleW(console, line.data(), line.size(), &written, nullptr)) return;
  const std::string narrow = ToAnsi(line, SIZE_MAX);
  WriteBytes(console, base::AsBytes(narrow.data(), narrow.size()));
}

}  // namespace

HRESULT CLog::LoadSettings(HMODULE resources, HKEY root, const std::wstring& key,
                           uint8_t rotation_count) {
  if (root == nullptr || key.empty()) return E_INVALIDARG;
  const base::ScopedLock lock{lock_};
  if (const HRESULT result = ConfigureEventSource(L"XXX", false, kLogOff, true); FAILED(result)) {
    return result;
  }

  const auto number = [&](const wchar_t* name) {
    return RegReadDword(root, key, name).value_or(0);
  };
  SetResourceModule(resources);
  SetFlush(number(L"__NoFlush__") != 1);
  if (number(L"__OpenConsole__") == 1) {
    AllocConsole();
    SetConsole(base::NullIfInvalid(GetStdHandle(STD_OUTPUT_HANDLE)), true);
  }
  SetLevel(static_cast<int>(number(L"__LogLevel__")));

  const std::wstring path = RegReadString(root, key, L"__LogFile__").value_or(L"");
  if (number(L"__LogToFile__") != 0 && !path.empty()) {
    const bool plain = number(L"__LogNoEncrypt_@@__") == kPlainTextSetting;
    if (rotation_count == 0) rotation_count = kDefaultRotationCount;
    if (!OpenFile(path, plain ? kTextSlot : kBinarySlot, !plain, rotation_count)) return S_OK;
  }
  WriteDiagnostics(*this, nullptr, kDiagnoseProcess, kLogAudit);
  return S_OK;
}

bool CLog::OpenFile(std::wstring_view path, LogSlot slot, bool scramble, uint8_t rotation_count) {
  const base::ScopedLock lock{lock_};
  if (path.empty()) {
    files_[slot].Close();
    return true;
  }
  return files_[slot].Open(path, slot, scramble ? LogScramble{rotation_count} : std::nullopt);
}

void CLog::TruncateFiles() {
  const base::ScopedLock lock{lock_};
  for (LogFile& file : files_) file.Truncate();
}

HRESULT CLog::ConfigureEventSource(std::wstring_view name, bool enabled, int level,
                                   bool thread_id_prefix) {
  const base::ScopedLock lock{lock_};
  event_source_name_ = name.substr(0, kMaxEventSourceLength);
  SetLevel(level);
  event_log_enabled_ = enabled;
  thread_id_prefix_ = thread_id_prefix;
  return RegisterEventSource();
}

HRESULT CLog::RegisterEventSource() {
  const base::ScopedLock lock{lock_};
  if (!event_log_enabled_) return S_OK;
  // Without the description the events still arrive, only as bare strings.
  if (!event_source_name_.empty() && !event_message_file_.empty()) {
    DescribeEventSource(event_source_name_, event_message_file_);
  }
  if (!event_source_) {
    event_source_.reset(::RegisterEventSourceW(nullptr, event_source_name_.c_str()));
  }
  if (event_source_) return S_OK;

  event_log_enabled_ = false;
  LogMessage(*this, kLogAudit, L"CLOG", L"RegisterEventSource() failed (%i)", GetLastError());
  return E_FAIL;
}

void CLog::Close() {
  const base::ScopedLock lock{lock_};
  event_source_.reset();
  for (LogFile& file : files_) file.Close();
  event_user_.clear();
}

void CLog::SetLevel(int level) { level_ = std::max<int>(level, kLogOff); }

void CLog::SetEventMessageFile(std::wstring_view path) {
  const base::ScopedLock lock{lock_};
  event_message_file_ = path;
}

void CLog::SetEventUser(PSID user) {
  const base::ScopedLock lock{lock_};
  event_user_.clear();
  if (user != nullptr && IsValidSid(user)) {
    base::Append(event_user_, base::AsBytes(user, GetLengthSid(user)));
  }
}

void CLog::SetConsole(HANDLE console, bool full_lines) {
  const base::ScopedLock lock{lock_};
  console_ = console;
  console_full_lines_ = full_lines;
}

void CLog::Write(int level, DWORD event_id, std::wstring_view source, uint32_t flags,
                 std::span<const wchar_t* const> strings) noexcept try {
  const base::ScopedLock lock{lock_};
  if (CLog* const other = forward_) return other->Write(level, event_id, source, flags, strings);
  if (!Passes(level)) return;

  std::vector<const wchar_t*> present;
  for (const wchar_t* string : strings.first(std::min(strings.size(), kMaxStrings))) {
    if (string != nullptr) present.push_back(string);
  }
  LogEntry entry{.flags = flags,
                 .level = level,
                 .source = std::wstring{source.substr(0, LogEntry::kMaxSourceLength)},
                 .text = MessageText(event_id, present)};
  GetSystemTimeAsFileTime(&entry.time);

  WriteToEventLog(level, event_id, present);
  for (LogFile& file : files_) file.Write(entry, flush_);
  WriteToListeners(entry);
} catch (...) {
  // Short of memory, the message is lost and the work goes on.
}

void CLog::Write(int level, DWORD event_id, std::wstring_view source, uint32_t flags,
                 const wchar_t* first, const wchar_t* second, const wchar_t* third) noexcept {
  const wchar_t* const strings[] = {first, second, third};
  Write(level, event_id, source, flags, strings);
}

std::wstring CLog::MessageText(DWORD event_id, std::span<const wchar_t*> strings) const {
  std::wstring text = thread_id_prefix_ ? base::Format(L"[%08x] ", GetCurrentThreadId()) : L"";
  const wchar_t* separator = L"";
  for (const wchar_t* string : strings) {
    text.append(std::exchange(separator, L" | ")).append(string);
  }
  if (event_id != 0) text += base::Format(L"(EVENT 0x%x)", event_id);
  if (text.ends_with(L'\n')) text.pop_back();
  if (text.ends_with(L'\r')) text.pop_back();
  // A name from outside could otherwise begin a line that looks like one of ours. No file name
  // holds '<' or '>'.
  return ReplaceSubstring(ReplaceSubstring(text, L"\r", L"<CR>"), L"\n", L"<LF>");
}

void CLog::WriteToEventLog(int level, DWORD event_id, std::span<const wchar_t*> strings) {
  if (!event_log_enabled_ || !event_source_) return;
  ReportEventW(event_source_.get(), EventType(level), 0, event_id,
               event_user_.empty() ? nullptr : event_user_.data(), strings.size(), 0,
               strings.data(), nullptr);
}

void CLog::WriteToListeners(const LogEntry& entry) {
  if (const Callback callback = callback_) {
    try {
      callback(FormatLogLine(entry).c_str());
    } catch (...) {
      // The console still gets its line.
    }
  }
  if (console_) PrintLine(console_, console_full_lines_ ? FormatLogLine(entry) : entry.text);
}
