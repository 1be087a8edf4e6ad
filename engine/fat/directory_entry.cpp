#include "engine/fat/directory_entry.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "base/nt.h"

namespace engine {
namespace {

constexpr uint8_t kVolumeLabelAttribute = 0x08;
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kAttributeMask = 0x3F;
constexpr uint8_t kEscapedDeletedMark = 0x05;
constexpr size_t kStemLength = 8;
constexpr std::string_view kForbiddenCharacters = "\"*+,/:;<=>?[\\]|";
constexpr uint8_t kTenthsLimit = 200;

// Long-name entries
constexpr uint8_t kLastPieceFlag = 0x40;
constexpr size_t kMostPieces = 20;
constexpr std::array<uint32_t, 13> kCharacterOffsets = {1,  3,  5,  7,  9,  14, 16,
                                                        18, 20, 22, 24, 28, 30};

TIME_FIELDS Unpack(uint16_t date, uint16_t time) {
  TIME_FIELDS fields{};
  fields.Year = static_cast<SHORT>((date >> 9) + 1980);
  fields.Month = (date >> 5) & 0x0F;
  fields.Day = date & 0x1F;
  fields.Hour = static_cast<SHORT>(time >> 11);
  fields.Minute = (time >> 5) & 0x3F;
  fields.Second = static_cast<SHORT>((time & 0x1F) * 2);
  return fields;
}

// Zeros pass, as many systems leave the dates out.
bool IsPlausibleTime(uint16_t date, uint16_t time) {
  const TIME_FIELDS fields = Unpack(date, time);
  return fields.Month <= 12 && fields.Hour < 24 && fields.Minute < 60 && fields.Second < 60;
}

bool IsPlausibleName(const ShortName& name) {
  for (size_t i = name[0] == kEscapedDeletedMark ? 1 : 0; i < name.size(); ++i) {
    const uint8_t byte = name[i];
    if ((byte != 0 && byte < ' ') || (byte == '.' && i > 1) ||
        kForbiddenCharacters.find(static_cast<char>(byte)) != std::string_view::npos) {
      return false;
    }
  }
  return name[0] != ' ';
}

// A long-name entry has the label's attribute too.
bool IsFileOrFolder(const DirectoryEntry& entry) {
  return !entry.IsUniform() && (entry.attributes & kVolumeLabelAttribute) == 0;
}

bool IsShortEntry(const DirectoryEntry& entry) {
  return IsFileOrFolder(entry) && entry.creation_tenths < kTenthsLimit &&
         IsPlausibleName(entry.name) && IsPlausibleTime(entry.creation_date, entry.creation_time) &&
         IsPlausibleTime(entry.write_date, entry.write_time) &&
         IsPlausibleTime(entry.access_date, 0);
}

bool IsLongNamePiece(const DirectoryEntry& entry) {
  const size_t sequence = entry.name[0] & ~kLastPieceFlag;
  return (entry.attributes & kAttributeMask) == kLongNameAttributes && entry.reserved == 0 &&
         entry.first_cluster_low == 0 && (entry.IsDeleted() || sequence <= kMostPieces);
}

uint8_t ChecksumInPiece(const DirectoryEntry& piece) { return piece.creation_tenths; }

std::wstring TextOfPiece(const DirectoryEntry& piece) {
  base::ByteReader bytes{base::BytesOf(piece)};
  std::wstring text;
  for (const uint32_t offset : kCharacterOffsets) {
    const auto character = bytes.At<wchar_t>(offset);
    if (character == L'\0') break;
    text += character;
  }
  return text;
}

// The pieces lie before their short entry, the name's first piece last.
std::wstring LongNameOf(const DirectoryEntry& entry, std::span<const DirectoryEntry> before) {
  ShortName short_name = entry.name;
  std::wstring name;
  for (size_t back = 1; back <= std::min(before.size(), kMostPieces); ++back) {
    const DirectoryEntry& piece = before[before.size() - back];
    if (!IsLongNamePiece(piece) || (piece.IsDeleted() && !entry.IsDeleted())) break;
    const std::wstring text = TextOfPiece(piece);
    if (entry.IsDeleted() && name.empty()) {
      short_name[0] = static_cast<uint8_t>(RtlUpcaseUnicodeChar(text[0]));
    }
    if (ChecksumInPiece(piece) != LfnChecksum(short_name)) break;
    name += text;
    if (text.size() < kCharacterOffsets.size()) break;
  }
  return name;
}

// Up to a zero byte, and padded on the left to its full width.
std::wstring Widen(base::ByteSpan field) {
  const std::wstring text(field.begin(), std::ranges::find(field, 0));
  return std::wstring(field.size() - text.size(), L' ') + text;
}

std::wstring ShortNameOf(const DirectoryEntry& entry) {
  if (entry.name[1] == 0) return {};
  const base::ByteSpan stem = base::ByteSpan{entry.name}.first(kStemLength);
  std::wstring name = entry.IsDeleted() ? L'_' + Widen(stem.subspan(1)) : Widen(stem);
  if (name[0] == kEscapedDeletedMark) name[0] = kDeletedMark;
  const std::wstring extension = Widen(base::ByteSpan{entry.name}.subspan(kStemLength));
  return extension == L"   " ? name : name + L'.' + extension;
}

std::wstring NameOf(std::span<const DirectoryEntry> entries, size_t i) {
  std::wstring name = LongNameOf(entries[i], entries.first(i));
  return name.empty() ? ShortNameOf(entries[i]) : name;
}

}  // namespace

bool DirectoryEntry::IsUniform() const {
  return std::ranges::all_of(base::BytesOf(*this), [&](uint8_t byte) { return byte == name[0]; });
}

bool DirectoryEntry::IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

bool DirectoryEntry::IsDots() const {
  using namespace std::string_view_literals;
  return std::ranges::equal(name, ".          "sv) || std::ranges::equal(name, "..         "sv);
}

uint32_t DirectoryEntry::FirstCluster(FatType type) const {
  return (type == FatType::kFat32 ? uint32_t{first_cluster_high} << 16 : 0) | first_cluster_low;
}

uint8_t LfnChecksum(const ShortName& name) {
  uint8_t sum = 0;
  for (const uint8_t byte : name) sum = static_cast<uint8_t>(std::rotr(sum, 1) + byte);
  return sum;
}

size_t FindEndOfFolder(std::span<const DirectoryEntry> entries) {
  const auto is_marker = [](const DirectoryEntry& entry) {
    return entry.name[0] == kEndOfFolderMark;
  };
  return std::ranges::find_if(entries, is_marker) - entries.begin();
}

std::vector<NamedEntry> ListNamedEntries(std::span<const DirectoryEntry> entries) {
  std::vector<NamedEntry> named;
  const size_t end = FindEndOfFolder(entries);
  for (size_t i = 0; i < end; ++i) {
    if (!IsShortEntry(entries[i])) continue;
    std::wstring name = NameOf(entries, i);
    if (!name.empty()) named.push_back({entries[i], std::move(name)});
  }
  return named;
}

std::vector<NamedEntry> ListLiveEntries(std::span<const DirectoryEntry> entries) {
  std::vector<NamedEntry> live;
  const size_t end = FindEndOfFolder(entries);
  for (size_t i = 0; i < end; ++i) {
    const DirectoryEntry& entry = entries[i];
    if (IsFileOrFolder(entry) && !entry.IsDeleted() && !entry.IsDots()) {
      live.push_back({entry, NameOf(entries, i)});
    }
  }
  return live;
}

std::optional<int64_t> FatTimeToSystemTime(uint16_t date, uint16_t time) {
  const TIME_FIELDS fields = Unpack(date, time);
  LARGE_INTEGER system_time{};
  if (!RtlTimeFieldsToTime(&fields, &system_time)) return std::nullopt;
  return system_time.QuadPart;
}

}  // namespace engine
