#include "src/dll/log/log_reader.h"

#include "src/dll/system/files.h"

namespace {

LogEntry DamageMarker(const FILETIME& time) {
  return {
      .flags = LogEntry::kDamageMarker,
      .level = kLogAlways,
      .time = time,
      .source = L"LOG",
      .text = L"### <CORRUPT> #################################################################"};
}

}  // namespace

LogReader::LogReader(const std::wstring& path, uint8_t rotation_count)
    : file_(OpenFileForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE)) {
  if (rotation_count != 0) scramble_ = rotation_count;
}

HRESULT LogReader::ReadLogRecord(LogEntry& entry) {
  size_t size = 0;
  const HRESULT result = Peek(entry, size);
  if (result == S_OK) position_ += size;
  return result;
}

uint64_t LogReader::Resynchronize() {
  LogEntry entry;
  size_t size = 0;
  uint64_t skipped = 0;
  for (; FAILED(Peek(entry, size)); ++skipped) ++position_;
  return skipped;
}

std::vector<LogEntry> LogReader::ReadAll(bool mark_damage) {
  std::vector<LogEntry> entries;
  for (;;) {
    LogEntry entry;
    const bool damaged = Resynchronize() > 0;
    if (ReadLogRecord(entry) != S_OK) return entries;
    if (damaged && mark_damage) entries.push_back(DamageMarker(entry.time));
    entries.push_back(std::move(entry));
  }
}

HRESULT LogReader::Peek(LogEntry& entry, size_t& size) {
  if (window_.size() - position_ < kMaxLogRecordSize) Refill();
  if (position_ == window_.size()) return S_FALSE;
  return DecodeLogRecord(base::ByteSpan{window_}.subspan(position_), scramble_, entry, size);
}

void LogReader::Refill() {
  constexpr size_t kWindowSize = 8 * kMaxLogRecordSize;
  window_.erase(window_.begin(), window_.begin() + std::exchange(position_, 0));
  const size_t kept = window_.size();
  window_.resize(kWindowSize);
  DWORD read = 0;
  if (!ReadFile(file_.get(), &window_[kept], kWindowSize - kept, &read, nullptr)) read = 0;
  window_.resize(kept + read);
}
