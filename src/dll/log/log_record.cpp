#include "src/dll/log/log_record.h"

#include <bit>

#include "src/dll/system/text_utilities.h"

namespace {

constexpr uint32_t kVersion = 0x00010000;

struct RecordHead {
  uint32_t version = kVersion;
  uint32_t flags = 0;
  uint32_t length = 0;
  uint32_t level_size = sizeof level;
  int32_t level = 0;
  uint32_t time_size = sizeof time;
  FILETIME time = {};
};
static_assert(sizeof(RecordHead) == 32);

struct TextField {
  std::wstring LogEntry::*member;
  size_t max_size;  // With the terminator, if there is one.
};

constexpr TextField kTextFields[] = {{&LogEntry::source, LogEntry::kMaxSourceLength},
                                     {&LogEntry::text, LogEntry::kMaxTextLength},
                                     {&LogEntry::extra, LogEntry::kMaxTextLength}};

void RotateLeft(std::string& text, int count) {
  for (char& byte : text) byte = static_cast<char>(std::rotl(static_cast<uint8_t>(byte), count));
}

std::string EncodeText(std::wstring_view text, size_t max_size, LogScramble scramble) {
  if (!scramble) return ToAnsi(text, max_size);
  std::string stored = ToAnsi(text, max_size - 1) + '\0';
  RotateLeft(stored, *scramble);
  return stored;
}

std::optional<std::wstring> DecodeText(base::ByteSpan bytes, LogScramble scramble) {
  std::string stored{bytes.begin(), bytes.end()};
  if (scramble) RotateLeft(stored, -*scramble);
  if (stored.ends_with('\0')) {
    stored.pop_back();
  } else if (scramble) {
    return std::nullopt;
  }
  return FromAnsi(stored);
}

}  // namespace

base::Bytes EncodeLogRecord(const LogEntry& entry, LogScramble scramble) {
  base::Bytes record(sizeof(RecordHead));
  for (const TextField& field : kTextFields) {
    const std::string stored = EncodeText(entry.*field.member, field.max_size, scramble);
    base::Append(record, base::BytesOf(uint32_t{stored.size()}));
    base::Append(record, base::AsBytes(stored.data(), stored.size()));
  }
  const RecordHead head{
      .flags = entry.flags, .length = record.size(), .level = entry.level, .time = entry.time};
  base::Store(record, 0, head);
  return record;
}

HRESULT DecodeLogRecord(base::ByteSpan bytes, LogScramble scramble, LogEntry& entry, size_t& size) {
  base::ByteReader reader{bytes};
  if (reader.At<uint32_t>(0) != kVersion) return reader.ok() ? kLogWrongVersion : kLogDamaged;
  const auto head = reader.Read<RecordHead>();
  if (head.level_size != sizeof head.level || head.time_size != sizeof head.time) {
    return kLogDamaged;
  }

  entry = {.flags = head.flags, .level = head.level, .time = head.time};
  bool unscrambled = true;
  for (const TextField& field : kTextFields) {
    const auto stored_size = reader.Read<uint32_t>();
    if (stored_size > field.max_size) return kLogDamaged;
    const std::optional<std::wstring> text = DecodeText(reader.ReadBytes(stored_size), scramble);
    unscrambled = unscrambled && text;
    entry.*field.member = text.value_or(L"");
  }
  size = reader.position();
  if (!reader.ok() || size != head.length) return kLogDamaged;
  return unscrambled ? S_OK : kLogUnscrambleFailed;
}
