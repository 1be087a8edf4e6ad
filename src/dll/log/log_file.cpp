#include "src/dll/log/log_file.h"

#include "base/log_file.h"
#include "base/text.h"
#include "src/dll/system/files.h"
#include "src/dll/system/text_utilities.h"
#include "src/dll/system/time_value.h"

namespace {

constexpr size_t kMaxLineSize = 8191;

std::wstring ExpandPlaceholders(std::wstring_view path) {
  return ReplaceSubstring(ReplaceSubstring(path, L"%D", FormatTimeStamp()), L"%P",
                          base::Format(L"%lu", GetCurrentProcessId()));
}

}  // namespace

bool LogFile::Open(std::wstring_view path, LogSlot slot, LogScramble scramble) {
  Close();
  const std::wstring expanded = ExpandPlaceholders(path);
  if (expanded.size() >= MAX_PATH) return false;

  slot_ = slot;
  scramble_ = scramble;
  file_ =
      base::OpenLogFileForAppending(expanded, GENERIC_WRITE, FILE_SHARE_READ, FILE_WRITE_THROUGH);
  if (file_ && !SetFilePointerEx(file_.get(), {}, nullptr, FILE_END)) Close();
  return static_cast<bool>(file_);
}

void LogFile::Write(const LogEntry& entry, bool flush) {
  if (!file_) return;
  if (slot_ == kBinarySlot) {
    WriteBytes(file_.get(), EncodeLogRecord(entry, scramble_));
  } else {
    const std::string line = ToAnsi(FormatLogLine(entry), kMaxLineSize) + "\r\n";
    WriteBytes(file_.get(), base::AsBytes(line.data(), line.size()));
  }
  if (flush) FlushFileBuffers(file_.get());
}

void LogFile::Truncate() {
  if (file_ && SetFilePointerEx(file_.get(), {}, nullptr, FILE_BEGIN)) SetEndOfFile(file_.get());
}
