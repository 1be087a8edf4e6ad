/*
 * Turns the service's binary records into structures that own their texts. ReadRecord sets up a
 * reader for the record's version, and the Read overload for its type then takes fixed fields by
 * offset and texts from a cursor that starts at the layout's text offset. Because the texts share
 * that cursor, each overload must take them in the order in which they are stored. Failures are
 * collected in the reader and checked once at the end.
 */
#include "sdk/dyndisk/volumeclient/records.h"

#include <tuple>

namespace volumeclient {
namespace {

// Where a field lies in the first and in the third version of its record.
struct Offset {
  // Not explicit on purpose: a plain number can stand for a field that lies at the same place in
  // both versions.
  constexpr Offset(size_t in_both) : first(in_both), third(in_both) {}
  constexpr Offset(size_t in_first, size_t in_third) : first(in_first), third(in_third) {}

  size_t first;
  size_t third;
};

class RecordReader {
 public:
  RecordReader(base::ByteSpan bytes, Version version, Texts texts, size_t texts_offset)
      : reader_(bytes), version_(version), texts_(texts) {
    reader_.Seek(texts_offset);
  }

  bool ok() const { return reader_.ok(); }
  bool is_third() const { return version_ == Version::kThird; }

  template <typename T>
  void Field(Offset offset, T& field) {
    field = At<T>(offset);
  }

  template <typename T>
  T At(Offset offset) {
    return reader_.At<T>(is_third() ? offset.third : offset.first);
  }

  // The texts must be read in their order.
  template <typename Length = uint32_t>
  std::wstring NextText(Offset length_offset) {
    const size_t length = At<Length>(length_offset);
    // The pointer itself lies in the record, but the text it leads to does not, so ok() says
    // nothing about that text or its length.
    if (texts_ == Texts::kPointedTo) return CopyText(reader_.Read<const wchar_t*>(), length);
    // Widened before multiplying: in 32 bits, a length of 0x80000000 would wrap to 0 bytes and
    // pass as an empty text.
    const std::wstring text = reader_.ReadText(uint64_t{length} * sizeof(wchar_t));
    return CopyText(text.data(), text.size());
  }

  // Moves the same cursor as NextText, but keeps zero bytes, since the block is binary. A null
  // pointer gives an empty block whatever its length says.
  base::Bytes NextBlock(Offset length_offset) {
    const size_t length = At<uint32_t>(length_offset);
    base::ByteSpan block;
    if (texts_ == Texts::kPacked) {
      block = reader_.ReadBytes(length);
    } else if (const void* const data = reader_.Read<const void*>()) {
      block = base::AsBytes(data, length);
    }
    return {block.begin(), block.end()};
  }

 private:
  base::ByteReader reader_;
  Version version_;
  Texts texts_;
};

void ReadThirdVersionFields(RecordReader& in, DiskRecord& disk) {
  in.Field(60, disk.max_partitions);
  in.Field(68, disk.table.style);
  // Signature and GUID share offset 72, and the style tells which one is there. With style kNone
  // both are filled from the same bytes, but the comparison of tables then ignores them.
  if (disk.table.style != PartitionStyle::kGpt) disk.table.mbr_signature = in.At<uint32_t>(72);
  if (disk.table.style != PartitionStyle::kMbr) disk.table.gpt_guid = in.At<GUID>(72);
  in.Field(100, disk.lun);
  disk.sixth_text = in.NextText(140);
}

void Read(RecordReader& in, DiskRecord& disk) {
  constexpr uint32_t kMbrEntries = 4;
  constexpr uint32_t kUnknownLun = UINT32_MAX;

  in.Field(0, disk.id);
  in.Field(8, disk.size);
  in.Field(16, disk.free_bytes);
  // Reads all six words from 24 to 47, although the last four bytes are the disk type at 44. The
  // next line must therefore follow, to replace the sixth word with the one at 52.
  in.Field(24, disk.opaque);
  in.Field(52, disk.opaque.back());  // The sixth of them stands apart.
  in.Field(44, disk.type);
  in.Field(48, disk.status);
  // From here on, the fields common to both versions lie 24 bytes later in the third.
  in.Field({64, 88}, disk.port);
  in.Field({68, 92}, disk.path_id);
  in.Field({72, 96}, disk.target_id);
  in.Field({80, 104}, disk.state);
  disk.name = in.NextText({96, 120});
  disk.second_text = in.NextText({100, 124});
  disk.binary_block = in.NextBlock({104, 128});
  disk.fourth_text = in.NextText({108, 132});
  disk.group_name = in.NextText({112, 136});
  if (in.is_third()) {
    ReadThirdVersionFields(in, disk);
  } else {
    // The first layout carries none of these, so fixed values stand in and the signature stays
    // empty.
    disk.max_partitions = kMbrEntries;
    disk.table.style = PartitionStyle::kMbr;
    disk.lun = kUnknownLun;
  }
}

void Read(RecordReader& in, RegionRecord& region) {
  in.Field(0, region.id);
  in.Field(8, region.disk_id);
  in.Field(16, region.volume_id);
  in.Field(24, region.file_system_id);
  in.Field(32, region.start);
  in.Field(40, region.length);
  in.Field(48, region.type);
  in.Field({60, 96}, region.opaque);
  in.Field({64, 104}, region.state);
  in.Field({80, 120}, region.flags);
  in.Field({84, 124}, region.partition_number);
  // In the first version offset 52 holds the MBR type, not a style, so the style must not be read
  // from there.
  region.style = in.is_third() ? in.At<PartitionStyle>(52) : PartitionStyle::kMbr;
  if (region.style == PartitionStyle::kMbr) {
    region.mbr = {in.At<uint32_t>({52, 56}), in.At<uint8_t>({56, 60})};
  } else if (region.style == PartitionStyle::kGpt) {
    region.gpt = {in.At<GUID>(56), in.At<GUID>(72), in.At<uint64_t>(88)};
    region.gpt_name = in.NextText(128);
  }
}

void Read(RecordReader& in, VolumeRecord& volume) {
  in.Field(0, volume.id);
  in.Field(8, volume.type);
  in.Field(12, volume.layout);
  in.Field(16, volume.size);
  in.Field(24, volume.file_system_id);
  in.Field(32, volume.opaque[0]);
  in.Field(36, volume.status);
  in.Field(40, volume.state);
  in.Field(56, volume.opaque[1]);
}

void Read(RecordReader& in, FileSystemRecord& file_system) {
  in.Field(0, file_system.id);
  in.Field(8, file_system.holder_id);
  in.Field(16, file_system.total_units);
  in.Field(24, file_system.free_units);
  in.Field(32, file_system.bytes_per_unit);
  in.Field(36, file_system.opaque);
  in.Field(40, file_system.state);
  in.Field(56, file_system.counts_present);
  file_system.name = in.NextText(60);
}

void Read(RecordReader& in, DriveLetterRecord& letter) {
  in.Field(0, letter.letter);
  in.Field(8, letter.object_id);
  // Compared with 0 because a bool must not be filled from a byte other than 0 or 1.
  letter.assigned = in.At<uint8_t>(16) != 0;
  in.Field(24, letter.state);
}

void Read(RecordReader& in, AccessPathRecord& path) {
  in.Field(0, path.first_id);
  in.Field(8, path.second_id);
  // This length has 16 bits; a 32-bit read would take in the two bytes behind it.
  path.text = in.NextText<uint16_t>(16);
}

}  // namespace

bool PartitionTable::operator==(const PartitionTable& other) const {
  if (style != other.style) return false;
  if (style == PartitionStyle::kMbr) return mbr_signature == other.mbr_signature;
  return style != PartitionStyle::kGpt || gpt_guid == other.gpt_guid;
}

// A different file system id does not make volumes unequal. Types 3 and 5 count as the same, 3 and
// 4 do not.
bool VolumeRecord::operator==(const VolumeRecord& other) const {
  const auto compared = [](const VolumeRecord& volume) {
    return std::tuple{volume.id,
                      volume.state,
                      volume.size,
                      volume.layout,
                      volume.status,
                      volume.opaque,
                      volume.type == kDynamicVolumeType};
  };
  return compared(*this) == compared(other);
}

// The sizes follow from 4-byte pointers: 116 + 5 * 4 = 136 and 144 + 6 * 4 = 168. The binary block
// counts as a text here.
template <>
RecordLayout LayoutOf<DiskRecord>(Version version) {
  if (version == Version::kFirst) return {.size = 136, .texts_offset = 116, .text_count = 5};
  return {.size = 168, .texts_offset = 144, .text_count = 6};
}

template <>
RecordLayout LayoutOf<RegionRecord>(Version version) {
  if (version == Version::kFirst) return {.size = 88};
  return {.size = 136, .texts_offset = 132, .text_count = 1};
}

template <>
RecordLayout LayoutOf<VolumeRecord>(Version) {
  return {.size = 64};
}

template <>
RecordLayout LayoutOf<FileSystemRecord>(Version) {
  return {.size = 72, .texts_offset = 64, .text_count = 1};
}

template <>
RecordLayout LayoutOf<DriveLetterRecord>(Version) {
  return {.size = 48};
}

template <>
RecordLayout LayoutOf<AccessPathRecord>(Version) {
  return {.size = 24, .texts_offset = 20, .text_count = 1};
}

template <typename Record>
std::optional<Record> ReadRecord(base::ByteSpan bytes, Version version, Texts texts) {
  RecordReader reader{bytes, version, texts, LayoutOf<Record>(version).texts_offset};
  Record record;
  Read(reader, record);
  // One field out of bounds discards the whole record, so callers get no half-filled one.
  if (!reader.ok()) return std::nullopt;
  return record;
}

// The template is defined only in this source file, so other files depend on these instantiations.
// A new record type needs one too, besides its LayoutOf and Read.
template std::optional<DiskRecord> ReadRecord(base::ByteSpan, Version, Texts);
template std::optional<RegionRecord> ReadRecord(base::ByteSpan, Version, Texts);
template std::optional<VolumeRecord> ReadRecord(base::ByteSpan, Version, Texts);
template std::optional<FileSystemRecord> ReadRecord(base::ByteSpan, Version, Texts);
template std::optional<DriveLetterRecord> ReadRecord(base::ByteSpan, Version, Texts);
template std::optional<AccessPathRecord> ReadRecord(base::ByteSpan, Version, Texts);

// Stops at the first null character or at the length, whichever comes first: L"D:" counted as 3
// with its terminator gives 2 characters. A null pointer gives an empty text.
std::wstring CopyText(const wchar_t* text, size_t length) {
  std::wstring copy;
  for (size_t i = 0; text && i < length && text[i] != L'\0'; ++i) copy += text[i];
  return copy;
}

}  // namespace volumeclient
