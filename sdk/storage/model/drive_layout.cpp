#include "sdk/storage/model/drive_layout.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace storage {
namespace {

static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48);
static_assert(sizeof(PARTITION_INFORMATION) == 32 && sizeof(PARTITION_INFORMATION_EX) == 144);

// The two forms name their common fields alike, and so do the two records of an MBR entry.
template <typename Record>
PartitionEntry DecodePlace(const Record& record) {
  return {.start = static_cast<uint64_t>(record.StartingOffset.QuadPart),
          .length = static_cast<uint64_t>(record.PartitionLength.QuadPart),
          .number = record.PartitionNumber,
          .rewrite = record.RewritePartition != FALSE};
}

template <typename Record>
void EncodePlace(const PartitionEntry& entry, Record& record) {
  record.StartingOffset.QuadPart = static_cast<LONGLONG>(entry.start);
  record.PartitionLength.QuadPart = static_cast<LONGLONG>(entry.length);
  record.PartitionNumber = entry.number;
  record.RewritePartition = entry.rewrite;
}

template <typename Record>
PartitionEntry::Mbr DecodeMbr(const Record& record) {
  return {record.PartitionType, record.BootIndicator != FALSE, record.RecognizedPartition != FALSE,
          record.HiddenSectors};
}

template <typename Record>
void EncodeMbr(const PartitionEntry::Mbr& mbr, Record& record) {
  record.PartitionType = mbr.type;
  record.BootIndicator = mbr.active;
  record.RecognizedPartition = mbr.recognized;
  record.HiddenSectors = mbr.hidden_sectors;
}

PartitionEntry Decode(const PARTITION_INFORMATION& record) {
  PartitionEntry entry = DecodePlace(record);
  entry.mbr = DecodeMbr(record);
  return entry;
}

void Encode(const PartitionEntry& entry, PARTITION_INFORMATION& record) {
  EncodePlace(entry, record);
  EncodeMbr(entry.mbr, record);
}

PartitionEntry Decode(const PARTITION_INFORMATION_EX& record) {
  PartitionEntry entry = DecodePlace(record);
  entry.style = base::ByteReader(base::BytesOf(record)).Read<PartitionStyle>();
  if (entry.style == PartitionStyle::kMbr) entry.mbr = DecodeMbr(record.Mbr);
  if (entry.style == PartitionStyle::kGpt) {
    const PARTITION_INFORMATION_GPT& gpt = record.Gpt;
    entry.gpt = {gpt.PartitionType, gpt.PartitionId, gpt.Attributes,
                 base::ByteReader(base::BytesOf(gpt.Name)).TerminatedTextAt(0)};
  }
  return entry;
}

void Encode(const PartitionEntry& entry, PARTITION_INFORMATION_EX& record) {
  EncodePlace(entry, record);
  record.PartitionStyle = static_cast<PARTITION_STYLE>(entry.style);
  if (entry.style == PartitionStyle::kMbr) EncodeMbr(entry.mbr, record.Mbr);
  if (entry.style == PartitionStyle::kGpt) {
    record.Gpt.PartitionType = entry.gpt.type;
    record.Gpt.PartitionId = entry.gpt.id;
    record.Gpt.Attributes = entry.gpt.attributes;
    entry.gpt.name.copy(record.Gpt.Name, kMaxGptNameLength);
  }
}

DriveLayout Decode(const DRIVE_LAYOUT_INFORMATION& head) {
  return {.mbr_signature = head.Signature};
}

void Encode(const DriveLayout& layout, DRIVE_LAYOUT_INFORMATION& head) {
  head.Signature = layout.mbr_signature;
}

DriveLayout Decode(const DRIVE_LAYOUT_INFORMATION_EX& head) {
  DriveLayout layout{.style = static_cast<PartitionStyle>(head.PartitionStyle)};
  if (layout.style == PartitionStyle::kMbr) layout.mbr_signature = head.Mbr.Signature;
  if (layout.style == PartitionStyle::kGpt) {
    layout.gpt = {head.Gpt.DiskId, static_cast<uint64_t>(head.Gpt.StartingUsableOffset.QuadPart),
                  static_cast<uint64_t>(head.Gpt.UsableLength.QuadPart),
                  head.Gpt.MaxPartitionCount};
  }
  return layout;
}

void Encode(const DriveLayout& layout, DRIVE_LAYOUT_INFORMATION_EX& head) {
  head.PartitionStyle = static_cast<DWORD>(layout.style);
  if (layout.style == PartitionStyle::kMbr) head.Mbr.Signature = layout.mbr_signature;
  if (layout.style == PartitionStyle::kGpt) {
    head.Gpt.DiskId = layout.gpt.disk_id;
    head.Gpt.StartingUsableOffset.QuadPart = static_cast<LONGLONG>(layout.gpt.usable_start);
    head.Gpt.UsableLength.QuadPart = static_cast<LONGLONG>(layout.gpt.usable_length);
    head.Gpt.MaxPartitionCount = layout.gpt.max_partition_count;
  }
}

// A head is declared with room for one entry, which a layout without entries does not have.
template <typename Head>
constexpr size_t kHeadSize = offsetof(Head, PartitionEntry);

template <typename Head>
using EntryOf = std::remove_extent_t<decltype(Head::PartitionEntry)>;

template <typename Head>
std::optional<DriveLayout> Parse(base::ByteSpan bytes) {
  base::ByteReader reader(bytes);
  Head head{};
  std::ranges::copy(reader.ReadBytes(kHeadSize<Head>), reinterpret_cast<uint8_t*>(&head));
  if (!reader.ok() || head.PartitionCount > reader.remaining() / sizeof(EntryOf<Head>)) {
    return std::nullopt;
  }

  DriveLayout layout = Decode(head);
  for (DWORD i = 0; i < head.PartitionCount; ++i) {
    layout.entries.push_back(Decode(reader.Read<EntryOf<Head>>()));
  }
  return layout;
}

template <typename Head>
base::Bytes Serialize(const DriveLayout& layout) {
  const size_t count = layout.entries.size();
  base::Bytes bytes(kHeadSize<Head> + std::max<size_t>(count, 1) * sizeof(EntryOf<Head>));

  Head head;
  std::memset(&head, 0, sizeof head);
  head.PartitionCount = count;
  Encode(layout, head);
  base::Store(bytes, 0, head);

  for (size_t i = 0; i < count; ++i) {
    EntryOf<Head> record;
    std::memset(&record, 0, sizeof record);
    Encode(layout.entries[i], record);
    base::Store(bytes, kHeadSize<Head> + i * sizeof record, record);
  }
  return bytes;
}

}  // namespace

bool DriveLayout::IsDynamicMbr() const {
  return style == PartitionStyle::kMbr && !entries.empty() &&
         entries.front().mbr.type == PARTITION_LDM;
}

std::optional<DriveLayout> ParseDriveLayout(LayoutForm form, base::ByteSpan bytes) {
  return form == LayoutForm::kLegacy ? Parse<DRIVE_LAYOUT_INFORMATION>(bytes)
                                     : Parse<DRIVE_LAYOUT_INFORMATION_EX>(bytes);
}

base::Bytes SerializeDriveLayout(LayoutForm form, const DriveLayout& layout) {
  return form == LayoutForm::kLegacy ? Serialize<DRIVE_LAYOUT_INFORMATION>(layout)
                                     : Serialize<DRIVE_LAYOUT_INFORMATION_EX>(layout);
}

std::wstring DescribeEntry(const PartitionEntry& entry) {
  std::wstring line =
      base::Format(L"nr: %u s: %I64u l: %I64u", entry.number, entry.start, entry.length);
  if (entry.style == PartitionStyle::kMbr) {
    line += base::Format(L" h: %u t: %u", entry.mbr.hidden_sectors, entry.mbr.type);
  }
  return line + L"\r\n";
}

}  // namespace storage
