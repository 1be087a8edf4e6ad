#pragma once

#include <string>

#include "base/handle.h"
#include "src/dll/log/log_record.h"

enum LogSlot { kTextSlot = 0, kBinarySlot = 1 };

// A file that a log appends to. Write errors are ignored: there is nowhere to report them.
class LogFile {
 public:
  // "%D" in the path stands for a time stamp and "%P" for the process id. False, with no file open,
  // when the result does not fit MAX_PATH or cannot be opened.
  bool Open(std::wstring_view path, LogSlot slot, LogScramble scramble);
  void Close() { file_.reset(); }

  void Write(const LogEntry& entry, bool flush);
  void Truncate();

 private:
  LogSlot slot_ = kTextSlot;
  LogScramble scramble_;
  base::UniqueHandle file_;
};
