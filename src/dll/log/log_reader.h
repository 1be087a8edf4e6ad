#pragma once

#include <string>
#include <vector>

#include "base/handle.h"
#include "src/dll/log/log_record.h"

// Reads a binary log file, also one that is damaged or still being written.
class LogReader {
 public:
  // The rotation count is 0 for a file that is not scrambled. False when the file does not open.
  LogReader(const std::wstring& path, uint8_t rotation_count);
  explicit operator bool() const { return static_cast<bool>(file_); }

  // S_OK, S_FALSE at the end of the file, or an error of DecodeLogRecord, which leaves the position
  // as it is.
  HRESULT ReadLogRecord(LogEntry& entry);

  // Moves on to the next whole record, or to the end, and gives the number of bytes skipped.
  uint64_t Resynchronize();

  // Every whole record from here on. `mark_damage` puts a marker before each that follows damage.
  std::vector<LogEntry> ReadAll(bool mark_damage);

 private:
  HRESULT Peek(LogEntry& entry, size_t& size);
  void Refill();

  base::UniqueHandle file_;
  LogScramble scramble_;
  base::Bytes window_;
  size_t position_ = 0;  // In the window.
};
