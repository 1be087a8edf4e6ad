/*
 * Turns names and times into the fields of 32-byte folder entries and back. EncodeName first tries
 * to fit a name into one short entry with the help of the case flags, and otherwise puts long
 * entries ahead of a short one; DecodeLongName joins those up again. Each long entry carries the
 * checksum of the short name, so the short name has to be final before the long entries are built.
 * Times are 100-nanosecond ticks outside and packed two-second fields inside.
 */
#include "tests/machine/backend/fat_entries.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <ctime>
#include <cwctype>

namespace machine::backend {
namespace {

constexpr size_t kBaseLength = 8;
constexpr size_t kExtensionLength = 3;
constexpr uint8_t kLowerBase = 0x08;
constexpr uint8_t kLowerExtension = 0x10;

using RawEntry = std::array<uint8_t, sizeof(FatEntry)>;
constexpr uint8_t kLastLongEntry = 0x40;
constexpr size_t kAttributesOffset = 11;
constexpr size_t kChecksumOffset = 13;
constexpr std::array<size_t, 13> kCharacterOffsets{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerHundredth = kTicksPerSecond / 100;
constexpr int64_t kTimeStep = 2 * kTicksPerSecond;
// Seconds from 1601, where the ticks start, to 1970.
constexpr int64_t kUnixEpoch = 11'644'473'600;
constexpr int kFirstYear = 80;

struct DosTime {
  uint16_t date;
  uint16_t time;
};

// A date of 0 means no time and gives 0. Date 0x5821 splits into year 44, month 1 and day 1, so it
// is 1 January 2024.
int64_t FromDos(DosTime dos) {
  if (dos.date == 0) return 0;
  std::tm fields{};
  fields.tm_year = kFirstYear + (dos.date >> 9);
  fields.tm_mon = (dos.date >> 5 & 15) - 1;
  fields.tm_mday = dos.date & 31;
  fields.tm_hour = dos.time >> 11;
  fields.tm_min = dos.time >> 5 & 63;
  fields.tm_sec = (dos.time & 31) * 2;
  return (timegm(&fields) + kUnixEpoch) * kTicksPerSecond;
}

// The years 1980 to 2107 fit into the seven bits; others are refused. An odd second is rounded
// down, so 13:45:31 becomes 13:45:30, and callers have to deal with the rest.
DosTime ToDos(int64_t ticks) {
  const std::time_t seconds = ticks / kTicksPerSecond - kUnixEpoch;
  const std::tm fields = *std::gmtime(&seconds);
  const int year = fields.tm_year - kFirstYear;
  if (year < 0 || year > 127) Refuse(Status::kInvalidParameter);
  return {static_cast<uint16_t>(year << 9 | (fields.tm_mon + 1) << 5 | fields.tm_mday),
          static_cast<uint16_t>(fields.tm_hour << 11 | fields.tm_min << 5 | fields.tm_sec / 2)};
}

Name ToLower(Name name) {
  for (char16_t& character : name) character = std::towlower(character);
  return name;
}

uint8_t Checksum(const ShortName& name) {
  uint8_t sum = 0;
  for (const uint8_t byte : name) sum = std::rotr(sum, 1) + byte;
  return sum;
}

// In capitals, without blanks and points, with "_" for what a short name cannot hold.
Name Shorten(const Name& part, size_t limit) {
  Name shortened;
  for (const char16_t character : ToUpper(part)) {
    if (character == u' ' || character == u'.') continue;
    const bool allowed = character < 0x7F && Name{u"+,;=[]"}.find(character) == Name::npos;
    shortened += allowed ? character : u'_';
  }
  // Cut after blanks and points are dropped, so these use up no room: "a long name" gives
  // "ALONGNAM" at a limit of 8.
  return shortened.substr(0, limit);
}

ShortName Pad(Name base, Name extension) {
  base.resize(kBaseLength, u' ');
  extension.resize(kExtensionLength, u' ');
  ShortName name;
  std::ranges::copy(base + extension, name.begin());
  return name;
}

std::vector<FatEntry> EncodeLongName(Name name, const ShortName& short_name) {
  const size_t count = DivideRoundingUp(name.size(), kCharacterOffsets.size());
  name += u'\0';
  // Fills up with 0xFFFF behind the terminator: 20 characters become 26 in two entries. When the
  // length is a multiple of 13, this cuts the terminator off again.
  name.resize(count * kCharacterOffsets.size(), 0xFFFF);
  std::vector<FatEntry> entries;
  // The last part of the name goes first, with kLastLongEntry in its number, so two entries are
  // numbered 0x42 and 0x01.
  for (size_t number = count; number > 0; --number) {
    RawEntry raw{};
    raw[0] = number | (number == count ? kLastLongEntry : 0);
    raw[kAttributesOffset] = FatEntry::kLongName;
    raw[kChecksumOffset] = Checksum(short_name);
    const char16_t* character = &name[(number - 1) * kCharacterOffsets.size()];
    for (const size_t offset : kCharacterOffsets) {
      raw[offset] = *character & 0xFF;
      raw[offset + 1] = *character++ >> 8;
    }
    entries.push_back(std::bit_cast<FatEntry>(raw));
  }
  return entries;
}

}  // namespace

void FatEntry::SetCluster(uint32_t cluster) {
  cluster_high = cluster >> 16;
  cluster_low = cluster & 0xFFFF;
}

Times FatEntry::GetTimes() const {
  return {FromDos({creation_date, creation_time}) + creation_hundredths * kTicksPerHundredth,
          FromDos({access_date, 0}), FromDos({write_date, write_time}), 0};
}

// A time of 0 or less leaves its fields alone. Creation keeps what the two-second field loses in
// hundredths: 31.25 seconds become 30 and 125.
void FatEntry::SetTimes(const Times& times) {
  if (times.creation > 0) {
    creation_date = ToDos(times.creation).date;
    creation_time = ToDos(times.creation).time;
    creation_hundredths = times.creation % kTimeStep / kTicksPerHundredth;
  }
  if (times.access > 0) access_date = ToDos(times.access).date;
  if (times.write > 0) {
    // Rounded up before the date is taken, since 23:59:59 then falls on the next day.
    write_date = ToDos(RoundUp(times.write, kTimeStep)).date;
    write_time = ToDos(RoundUp(times.write, kTimeStep)).time;
  }
}

Name FatEntry::GetName() const {
  const auto part = [&](size_t offset, size_t length, uint8_t lower_flag) {
    Name text(name.begin() + offset, name.begin() + offset + length);
    text.erase(text.find_last_not_of(u' ') + 1);
    return case_flags & lower_flag ? ToLower(text) : text;
  };
  const Name extension = part(kBaseLength, kExtensionLength, kLowerExtension);
  return part(0, kBaseLength, kLowerBase) + (extension.empty() ? u"" : u"." + extension);
}

Name ToUpper(Name name) {
  for (char16_t& character : name) character = std::towupper(character);
  return name;
}

int64_t Now() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<Ticks>(since_epoch).count() + kUnixEpoch * kTicksPerSecond;
}

Name DecodeLongName(std::span<const FatEntry> entries, const FatEntry& short_entry) {
  Name name;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const auto raw = std::bit_cast<RawEntry>(*entry);
    // A checksum that differs shows a long entry that was not made for this short name.
    if (raw[kChecksumOffset] != Checksum(short_entry.name)) return {};
    for (const size_t offset : kCharacterOffsets)
      name += char16_t(raw[offset] | raw[offset + 1] << 8);
  }
  return name.substr(0, name.find(u'\0'));
}

std::vector<FatEntry> EncodeName(const Name& name, FatEntry entry,
                                 const std::vector<ShortName>& taken) {
  const size_t point = name.rfind(u'.');
  // A leading point starts no extension, so ".profile" is all base.
  const bool has_extension = point != Name::npos && point > 0;
  const Name base = has_extension ? name.substr(0, point) : name;
  const Name extension = has_extension ? name.substr(point + 1) : Name{};
  const Name short_base = Shorten(base, kBaseLength);
  const Name short_extension = Shorten(extension, kExtensionLength);

  entry.name = Pad(short_base, short_extension);
  // A guess that the comparison below checks: "readme.TXT" fits with one flag, while the mixed
  // case of "ReadMe.txt" does not.
  entry.case_flags =
      (base != short_base ? kLowerBase : 0) | (extension != short_extension ? kLowerExtension : 0);
  if (entry.GetName() == name) return {entry};

  entry.case_flags = 0;
  // README.TXT serves "ReadMe.txt" as it is. "a long name.txt" loses characters, so it becomes
  // ALONGN~1.TXT, or ALONGN~2.TXT if that is taken; a longer number takes more of the base.
  if (entry.GetName() != ToUpper(name)) {
    int number = 0;
    do {
      const std::string tail = "~" + std::to_string(++number);
      entry.name =
          Pad(short_base.substr(0, kBaseLength - tail.size()) + Name(tail.begin(), tail.end()),
              short_extension);
    } while (std::ranges::find(taken, entry.name) != taken.end());
  }
  std::vector<FatEntry> entries = EncodeLongName(name, entry.name);
  entries.push_back(entry);
  return entries;
}

}  // namespace machine::backend
