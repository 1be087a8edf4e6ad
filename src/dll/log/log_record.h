// The records of a binary log file.
//
// Version, flags and record length, 32 bits each, and then five fields that each begin with their
// 32-bit size: level, time, source, text and extra. The texts are in the system's code page.
// Scrambled, they include a terminator and each of their bytes is rotated left.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "src/dll/log/log_entry.h"

inline constexpr size_t kMaxLogRecordSize =
    44 + LogEntry::kMaxSourceLength + 2 * LogEntry::kMaxTextLength;

inline constexpr HRESULT kLogWrongVersion = static_cast<HRESULT>(0x80040301);
inline constexpr HRESULT kLogDamaged = static_cast<HRESULT>(0x80040302);
inline constexpr HRESULT kLogUnscrambleFailed = static_cast<HRESULT>(0x80040303);

// The rotation count, or nothing for plain texts.
using LogScramble = std::optional<uint8_t>;

base::Bytes EncodeLogRecord(const LogEntry& entry, LogScramble scramble);

// Reads the record with which `bytes` begin and tells its size. S_OK or one of the errors above.
HRESULT DecodeLogRecord(base::ByteSpan bytes, LogScramble scramble, LogEntry& entry, size_t& size);
