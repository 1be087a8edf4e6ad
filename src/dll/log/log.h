// A log with up to five outputs: the event log, a text file, a binary file, a callback and a
// console.
#pragma once

#include <atomic>
#include <cstdarg>
#include <span>
#include <string>

#include "base/lock.h"
#include "src/dll/log/log_file.h"

class CLog {
 public:
  using Callback = void (*)(const wchar_t* line);

  static constexpr size_t kMaxStrings = 3;
  // What LoadSettings scrambles with, unless it is told otherwise.
  static constexpr uint8_t kDefaultRotationCount = 3;
  // The value of "__LogNoEncrypt_@@__" that asks for a text file.
  static constexpr DWORD kPlainTextSetting = 1;

  CLog() = default;
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;
  ~CLog() { Close(); }

  // Sets level, file, flushing and console from a registry key, and writes the diagnostics header.
  HRESULT LoadSettings(HMODULE resources, HKEY root, const std::wstring& key,
                       uint8_t rotation_count);

  // An empty path closes the slot's file. See LogFile::Open for the placeholders.
  bool OpenFile(std::wstring_view path, LogSlot slot, bool scramble, uint8_t rotation_count);
  void TruncateFiles();

  HRESULT ConfigureEventSource(std::wstring_view name, bool enabled, int level,
                               bool thread_id_prefix);
  HRESULT RegisterEventSource();

  // Ends the output to the files and to the event log.
  void Close();

  int level() const { return level_; }
  bool Passes(int level) const { return level == kLogAlways || level <= level_; }
  HMODULE resource_module() const { return resources_; }

  void SetLevel(int level);
  void SetEventMessageFile(std::wstring_view path);
  void SetEventUser(PSID user);  // Copied; may be null.
  void SetConsole(HANDLE console, bool full_lines);
  void SetCallback(Callback callback) { callback_ = callback; }
  void SetResourceModule(HMODULE module) { resources_ = module; }
  void SetFlush(bool flush) { flush_ = flush; }
  // Hands every message to another log instead.
  void SetForwardLog(CLog* log) { forward_ = log; }

  // Writes up to three strings as one message; null ones are left out. Event id 0 means none.
  void Write(int level, DWORD event_id, std::wstring_view source, uint32_t flags,
             std::span<const wchar_t* const> strings) noexcept;
  void Write(int level, DWORD event_id, std::wstring_view source, uint32_t flags,
             const wchar_t* first, const wchar_t* second, const wchar_t* third) noexcept;

 private:
  static void Deregister(HANDLE event_source) { DeregisterEventSource(event_source); }

  std::wstring MessageText(DWORD event_id, std::span<const wchar_t*> strings) const;
  void WriteToEventLog(int level, DWORD event_id, std::span<const wchar_t*> strings);
  void WriteToListeners(const LogEntry& entry);

  std::atomic<int> level_ = kLogOff;
  std::atomic<Callback> callback_ = nullptr;
  std::atomic<HMODULE> resources_ = nullptr;
  std::atomic<bool> flush_ = true;
  std::atomic<CLog*> forward_ = nullptr;

  base::CriticalSection lock_;  // For all that follows.
  bool thread_id_prefix_ = true;
  std::wstring event_source_name_;
  std::wstring event_message_file_;
  bool event_log_enabled_ = false;
  base::UniqueResource<HANDLE, Deregister> event_source_;
  base::Bytes event_user_;
  HANDLE console_ = nullptr;
  bool console_full_lines_ = false;
  LogFile files_[2];  // By LogSlot.
};

// These format as base::Format does, cut a message at 12287 characters and keep the thread's last
// error. What does not pass the filter is not even formatted.
void LogMessage(CLog& log, int level, const wchar_t* source, const wchar_t* format, ...) noexcept;
void LogEvent(CLog& log, int level, DWORD event_id, const wchar_t* source, const wchar_t* format,
              ...) noexcept;
void LogEventV(CLog& log, int level, DWORD event_id, const wchar_t* source, const wchar_t* format,
               va_list arguments) noexcept;

// The format is a string of the log's resource module, with the inserts of FormatMessage.
void LogResourceMessage(CLog& log, int level, const wchar_t* source, UINT string_id, ...) noexcept;
