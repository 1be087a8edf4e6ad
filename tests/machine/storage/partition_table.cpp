/*
 * Reads a disk image's MBR or GPT partition table into one list of entries, and writes such a list
 * back. Reading starts with the chain of boot records; a protective first entry sends it on to the
 * GPT headers, and the table found by ReadMbr remains the answer if neither header holds. Writing
 * takes the same forms in reverse, and WriteGpt ends by calling WriteMbr for its protective entry.
 * Entries hold offsets and lengths in bytes, the structures on disk hold sectors, and the
 * conversion happens where the two meet. An MBR table keeps four entries for each boot record,
 * unused ones included, because WriteMbr finds a record's entries by their position.
 */
#include "tests/machine/storage/partition_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <optional>
#include <random>

namespace machine {
namespace {

constexpr uint16_t kBootMark = 0xAA55;
constexpr uint8_t kActive = 0x80;
constexpr uint8_t kProtectiveType = 0xEE;
// Bounds the walk in ReadMbr, since links on a damaged disk can lead back to an earlier record and
// would otherwise never end.
constexpr size_t kMostBootRecords = 128;
// The signature is at 440, the entries start at 440 + 4 + 2 = 446, and four entries of 16 bytes
// put the mark at 510, the last two bytes of a 512-byte record. Code before 440 is neither read
// nor written here.
constexpr uint64_t kTableOffset = 440;
constexpr uint64_t kGptMark = 0x5452415020494645;  // "EFI PART"
constexpr uint32_t kGptRevision = 0x10000;
constexpr uint32_t kGptEntries = 128;
// The fields end at byte 92, but the alignment of the 64-bit fields makes sizeof(GptHeader) 96.
// Checksums and writes must use this number, not sizeof.
constexpr uint32_t kGptHeaderSize = 92;

#pragma pack(push, 1)
// Without packing, the entries in BootRecord would move from byte 6 to byte 8. The start is
// relative to a base that RecordPlace picks.
struct MbrEntry {
  uint8_t status;
  std::array<uint8_t, 3> first_address;
  uint8_t type;
  std::array<uint8_t, 3> last_address;
  uint32_t start;
  uint32_t count;
};

// What follows the code in a master or extended boot record.
struct BootRecord {
  uint32_t signature;
  uint16_t unused;
  MbrEntry entries[kEntriesPerRecord];
  uint16_t mark;
};
#pragma pack(pop)

struct GptHeader {
  uint64_t mark;
  uint32_t revision;
  uint32_t size;
  uint32_t checksum;
  uint32_t reserved;
  uint64_t own_sector;
  uint64_t other_sector;
  uint64_t first_usable;
  uint64_t last_usable;
  GUID id;
  uint64_t entries_sector;
  uint32_t entry_count;
  uint32_t entry_size;
  uint32_t entries_checksum;
};

struct GptEntry {
  GUID type;
  GUID id;
  uint64_t first;
  uint64_t last;
  uint64_t attributes;
  wchar_t name[36];
};

// 128 entries of 128 bytes are 16384 bytes: 32 sectors of 512 bytes, or 4 of 4096.
constexpr uint32_t kGptEntriesSize = kGptEntries * sizeof(GptEntry);

// Offsets come from links and headers on the disk and may lie past its end, so they are clamped to
// the size before the read.
template <typename T>
T ReadAt(const Disk& disk, uint64_t offset) {
  const base::Bytes bytes = disk.ReadImage(std::min(offset, disk.size()), sizeof(T));
  return base::ByteReader{bytes}.Read<T>();
}

// The reflected CRC-32 that GPT uses, one bit at a time: it starts from all ones and inverts the
// result. No bytes give 0, and the text "123456789" gives 0xCBF43926.
uint32_t Crc32(base::ByteSpan bytes) {
  uint32_t crc = ~0u;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1 ? 0xEDB88320 : 0);
  }
  return ~crc;
}

bool IsLink(const PARTITION_INFORMATION_EX& entry) {
  return IsContainerPartition(entry.Mbr.PartitionType);
}

// A link counts from the extended partition's start, any other entry from its own record.
struct RecordPlace {
  // The entry's type must be set before this is asked, because the type decides the base.
  uint64_t BaseOf(const PARTITION_INFORMATION_EX& entry) const {
    return IsLink(entry) ? extended : offset;
  }

  // Follows the link among a record's entries. False when there is none.
  bool Advance(std::span<const PARTITION_INFORMATION_EX> entries) {
    // The first link found wins; any further link in the same record is not followed.
    const auto link = std::ranges::find_if(entries, IsLink);
    if (link == entries.end()) return false;
    offset = link->StartingOffset.QuadPart;
    // The link in the master record leads to the extended partition itself, and every later link
    // counts from there. With the extended partition at sector 2048, a link that stores 4096 leads
    // to the record at 6144, and a partition stored there with start 63 begins at sector 6207.
    if (extended == 0) extended = offset;
    return true;
  }

  // Byte offset of the current record; 0 is the master record.
  uint64_t offset = 0;
  // Byte offset of the extended partition, 0 until the first link is followed. The master record's
  // own link therefore counts from the start of the disk.
  uint64_t extended = 0;
};

PartitionTable ReadMbr(const Disk& disk) {
  const uint64_t sector = disk.sector_size();
  PartitionTable table;
  RecordPlace place;
  DWORD number = 0;
  // One pass for each boot record. The last four entries are those of the record just read, so the
  // link is looked for among them alone.
  do {
    const auto record = ReadAt<BootRecord>(disk, place.offset + kTableOffset);
    // A record without the mark ends the chain but keeps what was read before it. If it is the
    // master record, the table keeps its default style and has no entries.
    if (record.mark != kBootMark) break;
    table.style = PARTITION_STYLE_MBR;
    if (place.offset == 0) table.mbr.Signature = record.signature;
    for (const MbrEntry& stored : record.entries) {
      // The entry is added before its type is looked at, so that an unused slot still takes its
      // place and entry 4 * n stays the first of record n.
      PARTITION_INFORMATION_EX& entry = table.entries.emplace_back();
      if (stored.type == PARTITION_ENTRY_UNUSED) continue;
      entry.Mbr.PartitionType = stored.type;
      entry.Mbr.BootIndicator = stored.status == kActive;
      entry.Mbr.RecognizedPartition = IsRecognizedPartition(stored.type);
      entry.Mbr.HiddenSectors = stored.start;
      // The 64-bit sector size widens the product, so starts beyond 4 GiB do not overflow.
      entry.StartingOffset.QuadPart = place.BaseOf(entry) + stored.start * sector;
      entry.PartitionLength.QuadPart = stored.count * sector;
      // Numbers run from 1 through all records. Links and unused slots get none and leave no gap.
      if (!IsLink(entry)) entry.PartitionNumber = ++number;
    }
  } while (table.entries.size() < kMostBootRecords * kEntriesPerRecord &&
           place.Advance(std::span{table.entries}.last(kEntriesPerRecord)));
  return table;
}

// Widened before multiplying: two 32-bit fields can exceed 32 bits together, but not 64.
uint64_t EntriesSize(const GptHeader& header) {
  return uint64_t{header.entry_count} * header.entry_size;
}

// Windows takes a header only when both checksums hold, it names its own sector, and its entries
// and usable sectors lie on the disk.
std::optional<GptHeader> SoundGptHeader(const Disk& disk, uint64_t own_sector) {
  constexpr size_t kChecksumOffset = offsetof(GptHeader, checksum);
  const uint64_t sector = disk.sector_size();
  const uint64_t sectors = disk.size() / sector;
  const auto header = ReadAt<GptHeader>(disk, own_sector * sector);
  // The size is bounded before it is used for a read: large enough for every field, and no larger
  // than the sector that holds the header.
  if (header.mark != kGptMark || header.size < kGptHeaderSize || header.size > sector ||
      header.own_sector != own_sector) {
    return std::nullopt;
  }
  // Read again as raw bytes, because the checksum covers as many bytes as the header claims, which
  // may be more than the structure has.
  base::Bytes bytes = disk.ReadImage(own_sector * sector, header.size);
  // The checksum was taken with its own field at zero, so the field is cleared before the sum is
  // repeated.
  std::fill_n(bytes.begin() + kChecksumOffset, sizeof header.checksum, 0);
  if (Crc32(bytes) != header.checksum) return std::nullopt;

  // The order matters: the entries' sector must be below the sector count before it is subtracted,
  // or the unsigned difference would wrap. The last test also keeps the size of the read below
  // within the disk.
  const bool entries_fit = header.entry_size >= sizeof(GptEntry) && header.entry_size % 8 == 0 &&
                           header.entry_count != 0 && header.entries_sector > 1 &&
                           header.entries_sector < sectors &&
                           EntriesSize(header) <= (sectors - header.entries_sector) * sector;
  const bool usable_fits =
      header.first_usable <= header.last_usable && header.last_usable < sectors;
  if (!entries_fit || !usable_fits) return std::nullopt;
  const base::Bytes entries =
      disk.ReadImage(header.entries_sector * sector, static_cast<size_t>(EntriesSize(header)));
  if (Crc32(entries) != header.entries_checksum) return std::nullopt;
  return header;
}

// Expects a header that SoundGptHeader has accepted, since its sizes are used here without another
// check.
PartitionTable ReadGpt(const Disk& disk, const GptHeader& header) {
  const uint64_t sector = disk.sector_size();
  PartitionTable table{PARTITION_STYLE_GPT};
  table.gpt.DiskId = header.id;
  table.gpt.StartingUsableOffset.QuadPart = header.first_usable * sector;
  // The last usable sector is inclusive, hence the 1: sectors 34 to 2014 are 1981 sectors.
  table.gpt.UsableLength.QuadPart = (header.last_usable + 1 - header.first_usable) * sector;
  table.gpt.MaxPartitionCount = header.entry_count;
  const base::Bytes bytes =
      disk.ReadImage(header.entries_sector * sector, static_cast<size_t>(EntriesSize(header)));
  for (uint32_t index = 0; index < header.entry_count; ++index) {
    base::ByteReader reader{bytes};
    // Steps by the header's entry size, not by sizeof(GptEntry), so larger entries are read by
    // their known first part.
    reader.Seek(uint64_t{index} * header.entry_size);
    const auto stored = reader.Read<GptEntry>();
    // An all-zero type marks an unused slot. Unlike in ReadMbr it adds no entry, so with slots 0
    // and 2 in use the partitions are numbered 1 and 2.
    if (!reader.ok() || stored.type == GUID{}) continue;
    PARTITION_INFORMATION_EX& entry = table.entries.emplace_back();
    entry.PartitionStyle = PARTITION_STYLE_GPT;
    entry.StartingOffset.QuadPart = stored.first * sector;
    entry.PartitionLength.QuadPart = (stored.last + 1 - stored.first) * sector;
    entry.PartitionNumber = table.entries.size();
    entry.Gpt = {stored.type, stored.id, stored.attributes, {}};
    std::ranges::copy(stored.name, entry.Gpt.Name);
  }
  return table;
}

// As cylinder, head and sector.
std::array<uint8_t, 3> Address(const Disk& disk, uint64_t sector) {
  constexpr uint64_t kCylinders = 1024;
  const uint64_t heads = disk.plan().tracks_per_cylinder;
  const uint64_t track_size = disk.plan().sectors_per_track;
  // The cylinder has ten bits, so a sector beyond the reach of the form gets the last address that
  // fits. With 255 heads and 63 sectors per track that is cylinder 1023, head 254, sector 63,
  // stored as the bytes 254, 255, 255.
  sector = std::min(sector, kCylinders * heads * track_size - 1);
  const uint64_t cylinder = sector / track_size / heads;
  // Sectors count from 1. The cylinder's upper two bits share the byte with the sector, which
  // needs six.
  return {uint8_t(sector / track_size % heads),
          uint8_t((sector % track_size + 1) | (cylinder >> 8) << 6), uint8_t(cylinder)};
}

// The base is the byte offset that the stored start counts from, as BaseOf gives it for the same
// entry.
MbrEntry Encode(const Disk& disk, const PARTITION_INFORMATION_EX& entry, uint64_t base) {
  if (entry.Mbr.PartitionType == PARTITION_ENTRY_UNUSED) return {};
  const uint64_t first = entry.StartingOffset.QuadPart / disk.sector_size();
  const uint64_t count = entry.PartitionLength.QuadPart / disk.sector_size();
  // The start is relative, but both addresses count from the start of the disk: a partition at
  // sector 6207 in the record at 6144 stores 63. The count is capped because a protective entry on
  // a very large disk can need more than 32 bits.
  return {entry.Mbr.BootIndicator ? kActive : uint8_t{0},
          Address(disk, first),
          entry.Mbr.PartitionType,
          Address(disk, first + count - 1),
          uint32_t(first - base / disk.sector_size()),
          uint32_t(std::min<uint64_t>(count, UINT32_MAX))};
}

void WriteMbr(Disk& disk, const PartitionTable& table) {
  std::vector<PARTITION_INFORMATION_EX> all = table.entries;
  // Adding one before rounding leaves room for an empty record at the end: no entries make one
  // record, and four make two. The second is written only if the first has a link, and then it
  // ends the chain.
  all.resize(base::RoundUp<size_t>(all.size() + 1, kEntriesPerRecord));
  RecordPlace place;
  for (size_t first = 0; first < all.size(); first += kEntriesPerRecord) {
    const auto entries = std::span{all}.subspan(first, kEntriesPerRecord);
    // Starts from what is on the disk, so that a record whose entries are not to be rewritten
    // keeps them byte for byte.
    auto record = ReadAt<BootRecord>(disk, place.offset + kTableOffset);
    if (first == 0) record.signature = table.mbr.Signature;
    // One entry marked for rewriting makes all four be encoded again. A record that has no mark
    // yet, or lies past the given entries, is encoded in any case, so no stray bytes are taken for
    // partitions.
    if (first >= table.entries.size() || record.mark != kBootMark ||
        std::ranges::any_of(entries, &PARTITION_INFORMATION_EX::RewritePartition)) {
      std::ranges::transform(entries, record.entries, [&](const auto& entry) {
        return Encode(disk, entry, place.BaseOf(entry));
      });
    }
    record.mark = kBootMark;
    disk.WriteImage(place.offset + kTableOffset, base::BytesOf(record));
    // Groups and links go in step: the link in this group gives the place of the next group.
    // Without a link the writing stops, whatever entries follow.
    if (!place.Advance(entries)) return;
  }
}

void WriteGpt(Disk& disk, const PartitionTable& table) {
  const uint64_t sector = disk.sector_size();
  base::Bytes entries;
  for (const PARTITION_INFORMATION_EX& entry : table.entries) {
    // Unused entries are dropped, so the rest move up and fill the slots from the first on.
    if (entry.Gpt.PartitionType == GUID{}) continue;
    const uint64_t first = entry.StartingOffset.QuadPart / sector;
    GptEntry stored{entry.Gpt.PartitionType,
                    entry.Gpt.PartitionId,
                    first,
                    first + entry.PartitionLength.QuadPart / sector - 1,
                    entry.Gpt.Attributes,
                    {}};
    std::ranges::copy(entry.Gpt.Name, stored.name);
    base::Append(entries, base::BytesOf(stored));
  }
  // Zeros fill the unused slots. The checksum covers all 128, so the array has its full length
  // before any header is made.
  entries.resize(kGptEntriesSize);

  const uint64_t last = disk.size() / sector - 1;
  const uint64_t span = kGptEntriesSize / sector;
  // Writes one copy of the header and of the entries. On a disk of 2048 sectors of 512 bytes, the
  // first copy takes sectors 1 to 33, the usable ones are 34 to 2014, the backup entries 2015 to
  // 2046 and the backup header 2047.
  const auto write = [&](uint64_t own, uint64_t other, uint64_t entries_sector) {
    GptHeader header{kGptMark,
                     kGptRevision,
                     kGptHeaderSize,
                     0,
                     0,
                     own,
                     other,
                     2 + span,
                     last - span - 1,
                     table.gpt.DiskId,
                     entries_sector,
                     kGptEntries,
                     sizeof(GptEntry),
                     Crc32(entries)};
    // A view of the header, not a copy: the sum is taken while the checksum field is zero, and the
    // bytes written below then include the stored sum.
    const base::ByteSpan bytes = base::BytesOf(header).first(kGptHeaderSize);
    header.checksum = Crc32(bytes);
    // Clears the whole sector first, so that nothing old remains behind the 92 bytes.
    disk.FillImage(base::Bytes{0}, {own * sector, sector});
    disk.WriteImage(own * sector, bytes);
    disk.WriteImage(entries_sector * sector, entries);
  };
  write(1, last, 2);
  write(last, 1, last - span);

  // Covers everything after the master record. It is marked for rewriting, because WriteMbr would
  // otherwise keep the old entries of a record that already has its mark.
  PARTITION_INFORMATION_EX guard{};
  guard.StartingOffset.QuadPart = sector;
  guard.PartitionLength.QuadPart = last * sector;
  guard.RewritePartition = TRUE;
  guard.Mbr.PartitionType = kProtectiveType;
  WriteMbr(disk, {.entries = {guard}});
}

// Clears a sector only if it begins with the GPT mark, as under another style these two sectors
// may hold a partition's data.
void EraseGptHeaders(Disk& disk) {
  const uint64_t sector = disk.sector_size();
  for (const uint64_t offset : {sector, disk.size() - sector}) {
    if (ReadAt<uint64_t>(disk, offset) == kGptMark)
      disk.FillImage(base::Bytes{0}, {offset, sector});
  }
}

}  // namespace

// A damaged first header gives way to the backup in the last sector. With neither, Windows shows
// the protective partition alone.
PartitionTable ReadPartitionTable(const Disk& disk) {
  const PartitionTable table = ReadMbr(disk);
  const bool is_protective =
      !table.entries.empty() && table.entries[0].Mbr.PartitionType == kProtectiveType;
  // With fewer than three sectors, sector 1 and a separate last sector for the backup cannot both
  // exist.
  if (!is_protective || disk.size() < 3 * disk.sector_size()) return table;
  for (const uint64_t own : {uint64_t{1}, disk.size() / disk.sector_size() - 1}) {
    if (const std::optional<GptHeader> header = SoundGptHeader(disk, own)) {
      return ReadGpt(disk, *header);
    }
  }
  return table;
}

void WritePartitionTable(Disk& disk, const PartitionTable& table) {
  // This comes before the erasing, since WriteGpt replaces both header sectors itself.
  if (table.style == PARTITION_STYLE_GPT) return WriteGpt(disk, table);
  EraseGptHeaders(disk);
  if (table.style == PARTITION_STYLE_MBR) return WriteMbr(disk, table);
  // Zeros from byte 440 on take away the mark, so ReadMbr stops at once and finds no table. The
  // boot code stays.
  disk.WriteImage(kTableOffset, base::BytesOf(BootRecord{}));
}

PartitionTable EmptyTable(PARTITION_STYLE style) {
  PartitionTable table{style};
  // Both identities are filled in whatever the style, and the MBR signature is the first 32 bits
  // of the id.
  table.gpt.DiskId = NewGuid();
  table.mbr.Signature = table.gpt.DiskId.Data1;
  return table;
}

// Meant for MBR entries: Mbr and Gpt share a union, and the old form has no room for GPT's ids,
// attributes or name.
PARTITION_INFORMATION ToOldForm(const PARTITION_INFORMATION_EX& entry) {
  return {entry.StartingOffset,          entry.PartitionLength,   entry.Mbr.HiddenSectors,
          entry.PartitionNumber,         entry.Mbr.PartitionType, entry.Mbr.BootIndicator,
          entry.Mbr.RecognizedPartition, entry.RewritePartition};
}

PARTITION_INFORMATION_EX ToNewForm(const PARTITION_INFORMATION& old) {
  // The zeroed style is PARTITION_STYLE_MBR, the one style that the old form can describe.
  PARTITION_INFORMATION_EX entry{};
  entry.StartingOffset = old.StartingOffset;
  entry.PartitionLength = old.PartitionLength;
  entry.PartitionNumber = old.PartitionNumber;
  entry.RewritePartition = old.RewritePartition;
  entry.Mbr.PartitionType = old.PartitionType;
  entry.Mbr.BootIndicator = old.BootIndicator;
  entry.Mbr.RecognizedPartition = old.RecognizedPartition;
  entry.Mbr.HiddenSectors = old.HiddenSectors;
  return entry;
}

GUID NewGuid() {
  static std::mt19937 generator;
  std::array<uint32_t, 4> words;
  // Passed by reference, because generate would otherwise advance a copy and every call would
  // return the same id. The generator starts from its default seed, so ids depend on the order of
  // calls.
  std::ranges::generate(words, std::ref(generator));
  return std::bit_cast<GUID>(words);
}

}  // namespace machine
