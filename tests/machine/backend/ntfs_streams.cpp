/*
 * Keeps a stream's data in one of three forms: inside the file's record, in plain clusters or in
 * compressed units. Write, SetLength and SetAllocation go through MakeRoom first, which moves
 * content out of a record that is too small for it. Plain streams are left to ClusterFileSystem,
 * resident ones are changed in their record, and compressed ones are rewritten unit by unit. Load
 * and Store carry the runs between the library and a Layout. Methods open a stream anew, and a
 * change reaches the next one when that scope closes.
 */
#include "tests/machine/backend/ntfs_streams.h"

#include <cstdlib>

namespace machine::backend {
namespace {

constexpr uint64_t kUnitClusters = 16;
constexpr uint64_t kLargestUnit = 64 * 1024;
constexpr uint64_t kChunkSize = 4096;
constexpr uint64_t kBootFileSize = 8192;
constexpr uint64_t kAttributeAlignment = 8;

bool IsAll(ByteSpan bytes, uint8_t value) {
  return std::ranges::all_of(bytes, [&](uint8_t byte) { return byte == value; });
}

// LZNT1 that packs only chunks of one repeated byte and stores the others, so that a search of the
// image still finds what was planted.
Bytes Compress(ByteSpan plain) {
  Bytes packed;
  for (size_t offset = 0; offset < plain.size(); offset += kChunkSize) {
    const ByteSpan chunk = plain.subspan(offset, kChunkSize);
    // The loop runs only while bytes remain, so chunk[0] exists. A run shrinks from 4096 bytes to
    // 6 and another chunk grows to 4098. Both heads describe full chunks, so the input must be a
    // multiple of 4096 bytes.
    const bool is_run = IsAll(chunk, chunk[0]);
    // A header, then: the flags, one literal and a copy of 4095 bytes from one byte back.
    const Bytes head = is_run ? Bytes{0x03, 0xB0, 0x02, chunk[0], 0xFC, 0x0F} : Bytes{0xFF, 0x3F};
    std::ranges::copy(head, std::back_inserter(packed));
    if (!is_run) std::ranges::copy(chunk, std::back_inserter(packed));
  }
  return packed;
}

Bytes ReadThroughLibrary(const OpenStream& open, uint64_t offset, uint32_t length) {
  const uint64_t size = open->data_size;
  // The inner min keeps the subtraction from wrapping: of 100 bytes, 80 asked for at 40 give 60,
  // and at 150 they give none.
  Bytes bytes(std::min<uint64_t>(length, size - std::min(size, offset)));
  Check(bytes.empty() ||
        ntfs_attr_pread(open.get(), offset, bytes.size(), bytes.data()) == std::ssize(bytes));
  return bytes;
}

// The library frees it.
runlist_element* NewRunList(const std::vector<Extent>& extents) {
  // The library resizes run lists in steps of 4 KiB and keeps the block while the rounded size is
  // unchanged, so the block must really be that large.
  constexpr size_t kGranule = 4096;
  const size_t size = RoundUp((extents.size() + 1) * sizeof(runlist_element), kGranule);
  auto* runs = static_cast<runlist_element*>(std::malloc(size));
  runlist_element* run = runs;
  VCN vcn = 0;
  // Each run starts at the sum of the counts before it: counts of 4 and 12 give VCNs 0 and 4. The
  // closing element at 16 has length 0, which ends the loops in Load.
  for (const Extent& extent : extents) {
    *run++ = {vcn, extent.lcn, static_cast<s64>(extent.count)};
    vcn += extent.count;
  }
  *run = {vcn, LCN_ENOENT, 0};
  return runs;
}

}  // namespace

NtfsStreams::NtfsStreams(const Medium& medium) : ClusterFileSystem(medium), volume_(medium) {
  if (volume_->sector_size != medium.sector_size()) Refuse(Status::kDiskCorrupt);
  const auto boot = medium.Get<NTFS_BOOT_SECTOR>(0);
  facts_ = {.fat_bits = 0,
            .cluster_size = volume_->cluster_size,
            .clusters = static_cast<uint64_t>(volume_->nr_clusters),
            .data_offset = 0,
            .length = boot.number_of_sectors * volume_->sector_size,
            .boot_length = kBootFileSize,
            .serial_number = boot.volume_serial_number,
            .record_size = volume_->mft_record_size,
            .root = MK_MREF(FILE_root, FILE_root)};
  if (facts_.length > medium.size()) Refuse(Status::kDiskCorrupt);
  // This call fills in free_clusters, which FreeClusters returns and Mark adjusts from then on.
  Check(ntfs_volume_get_free_space(volume_.get()) == 0);
  next_lcn_ = volume_->mft_zone_end;
}

Bytes NtfsStreams::Bitmap(uint64_t first_byte, uint32_t size) {
  Bytes bitmap(size);
  Check(ntfs_attr_pread(volume_->lcnbmp_na, first_byte, size, bitmap.data()) == size);
  return bitmap;
}

void NtfsStreams::Mark(Extent extent, bool used) {
  if (extent.count == 0) return;
  const auto change = used ? ntfs_bitmap_set_run : ntfs_bitmap_clear_run;
  Check(change(volume_->lcnbmp_na, extent.lcn, extent.count) == 0);
  // The library counts what it takes and frees itself; what is marked here was the other way.
  const auto count = static_cast<s64>(extent.count);
  volume_->free_clusters += used ? -count : count;
  // The library skips zones it has noted as full; after a change made here it has to look again.
  volume_->full_zones = 0;
}

// The library keeps the table's runs in memory from the mount on, grows them there and reads every
// record through them, as NTFS does; what the table's first record says by now, which a raw write
// may have changed, it does not read again.
Layout NtfsStreams::LoadTable() const {
  const ntfs_attr& table = *volume_->mft_na;
  Layout layout;
  layout.length = table.data_size;
  layout.valid_length = table.initialized_size;
  for (const runlist_element* run = table.rl; run->length != 0; ++run) {
    layout.extents.push_back({run->lcn, static_cast<uint64_t>(run->length)});
  }
  return layout;
}

Layout NtfsStreams::Load(const Stream& stream) {
  if (MREF(stream.file) == FILE_MFT && stream.name.empty()) return LoadTable();
  const OpenStream open{volume_, stream};
  Layout layout;
  if (!open.attribute) return layout;
  layout.length = open->data_size;
  layout.valid_length = open->initialized_size;
  if (open.IsResident()) return layout;

  if (open.IsCompressed() || (open.inode->flags & FILE_ATTR_SPARSE_FILE)) {
    // Clusters of 4096 bytes give a unit of 16 clusters, 8192 bytes give 8, and 64 KiB gives 1.
    layout.unit = std::clamp<uint64_t>(kLargestUnit / facts_.cluster_size, 1, kUnitClusters);
  }
  if (open->allocated_size == 0) return layout;
  // The library maps runs piecemeal, and the loop below needs them without gaps.
  Check(ntfs_attr_map_whole_runlist(open.get()) == 0);
  for (const runlist_element* run = open->rl; run->length != 0; ++run) {
    layout.extents.push_back({run->lcn, static_cast<uint64_t>(run->length)});
  }
  return layout;
}

void NtfsStreams::Store(const Stream& stream, const Layout& layout) {
  const OpenStream open{volume_, stream};
  if (open.IsResident() || open->type != AT_DATA) Refuse(Status::kInvalidParameter);
  const auto flags = open.inode->flags;
  std::free(open->rl);
  open->rl = NewRunList(layout.extents);
  // Without this mark the library could map the old runs from the record over the new list.
  NAttrSetFullyMapped(open.attribute);
  open->allocated_size = layout.Clusters() * facts_.cluster_size;
  open->data_size = layout.length;
  open->initialized_size = layout.valid_length;
  Check(ntfs_attr_update_mapping_pairs(open.get(), 0) == 0);

  // Looked up only now, because the update may move the attribute to another record. For the same
  // reason the record's own inode is marked dirty, which need not be the file's base inode.
  const Search record = open.FindRecord();
  record->attr->data_size = layout.length;
  record->attr->initialized_size = layout.valid_length;
  ntfs_inode_mark_dirty(record->ntfs_ino);
  // The library would have a file stop being sparse with its last hole.
  open.inode->flags = flags;
  // The folder's entry repeats the size of the unnamed stream, so only that one has to be passed
  // on.
  if (stream.name.empty()) {
    open.inode->data_size = layout.length;
    NInoFileNameSetDirty(open.inode);
  }
}

NtfsStreams::Form NtfsStreams::FormOf(const Stream& stream) const {
  const OpenStream open{volume_, stream};
  if (open.IsResident()) return Form::kResident;
  return open.IsCompressed() ? Form::kCompressed : Form::kPlain;
}

NtfsStreams::Form NtfsStreams::MakeRoom(const Stream& stream, uint64_t size) {
  if (const Form form = FormOf(stream); form != Form::kResident) return form;
  Bytes content;
  {
    const OpenStream open{volume_, stream};
    const Search record = open.FindRecord();
    // The attribute's own value space counts as room. With 400 of 1024 bytes in use and an
    // attribute of 32 bytes whose value starts at 24, there are 624 + 8 = 632: a size of 632
    // stays, 633 rounds up to 640 and moves out.
    const uint64_t room = record->mrec->bytes_allocated - record->mrec->bytes_in_use +
                          record->attr->length - record->attr->value_offset;
    if (RoundUp(size, kAttributeAlignment) <= room) return Form::kResident;
    // Refused while the content is still in the record; after the truncation below it exists only
    // in memory.
    if (open->data_size > 0 && FreeClusters() == 0) Refuse(Status::kDiskFull);
    content = ReadThroughLibrary(open, 0, open->data_size);
    const auto flags = open.inode->flags;
    // Emptied before it is converted, so that the library has no content to place in clusters.
    // Write does that below, and its own call of MakeRoom returns early because the stream is no
    // longer resident.
    Check(ntfs_attr_truncate(open.get(), 0) == 0);
    Check(ntfs_attr_force_non_resident(open.get()) == 0);
    open.inode->flags = flags;
  }
  if (!content.empty()) Write(stream, 0, content);
  return FormOf(stream);
}

Bytes NtfsStreams::Read(Stream stream, uint64_t offset, uint32_t length) {
  if (FormOf(stream) == Form::kPlain) return ClusterFileSystem::Read(stream, offset, length);
  return ReadThroughLibrary({volume_, stream}, offset, length);
}

void NtfsStreams::Write(Stream stream, uint64_t offset, ByteSpan data) {
  const uint64_t end = offset + data.size();
  const Form form = MakeRoom(stream, end);
  if (form == Form::kPlain) return ClusterFileSystem::Write(stream, offset, data);
  if (end > Load(stream).length) SetLength(stream, end);

  if (form == Form::kResident) {
    const OpenStream open{volume_, stream};
    const Search record = open.FindRecord();
    std::ranges::copy(
        data, reinterpret_cast<uint8_t*>(record->attr) + record->attr->value_offset + offset);
    ntfs_inode_mark_dirty(record->ntfs_ino);
    return;
  }
  const uint64_t unit_size = kUnitClusters * facts_.cluster_size;
  const uint64_t valid_length = Load(stream).valid_length;
  // The valid length is about to pass the unit it lies in, so the rest of that unit is first
  // stored as the zeros that Read gives. With units of 65536, a valid length of 10000 and a write
  // at 200000, unit 0 is rewritten before unit 3.
  if (valid_length / unit_size < offset / unit_size) WriteUnit(stream, valid_length, {});
  for (uint64_t at = offset, next = 0; at < end; at = next) {
    // The + 1 moves on from a unit boundary. With units of 65536, 10000 bytes at 60000 are split
    // into 60000 to 65536 and 65536 to 70000.
    next = std::min(RoundUp(at + 1, unit_size), end);
    WriteUnit(stream, at, data.subspan(at - offset, next - at));
  }
}

// A compression unit is never rewritten in place: its old clusters keep what they held.
void NtfsStreams::WriteUnit(const Stream& stream, uint64_t offset, ByteSpan data) {
  const uint64_t unit_size = kUnitClusters * facts_.cluster_size;
  const uint64_t start = offset / unit_size * unit_size;
  Bytes plain = Read(stream, start, unit_size);
  plain.resize(unit_size);
  std::ranges::copy(data, plain.begin() + (offset - start));

  Bytes stored = IsAll(plain, 0) ? Bytes{} : Compress(plain);
  stored.resize(RoundUp(stored.size(), facts_.cluster_size));
  // Packing must save a whole cluster. In a 64 KiB unit of 4096-byte clusters, one run among 16
  // chunks gives 61476 bytes, which round up to the full unit, so it is stored plain; two runs
  // give 57384 and take 15 clusters.
  if (stored.size() >= unit_size) stored = plain;

  const uint64_t count = stored.size() / facts_.cluster_size;
  // Taken before the old clusters are released, so the new data cannot land on them.
  std::vector<Extent> extents = Allocate(count);
  extents.push_back({kHole, kUnitClusters - count});
  Layout layout = Load(stream);
  Release(layout.Replace(start / facts_.cluster_size, kUnitClusters, extents));
  layout.valid_length = std::max(layout.valid_length, offset + data.size());
  Store(stream, layout);
  WriteClusters(layout, start, stored);
}

void NtfsStreams::SetLength(Stream stream, uint64_t length) {
  if (MakeRoom(stream, length) != Form::kResident && length > 0) {
    return ClusterFileSystem::SetLength(stream, length);
  }
  const OpenStream open{volume_, stream};
  const auto flags = open.inode->flags;
  // Reached for a length of 0. The library does nothing when the size is already right, so an
  // empty stream that still has clusters takes on their size first, and the truncation then frees
  // them.
  if (!open.IsResident() && open->data_size == 0) open->data_size = open->allocated_size;
  Check(ntfs_attr_truncate(open.get(), length) == 0);
  open.inode->flags = flags;
}

void NtfsStreams::SetAllocation(Stream stream, uint64_t allocation) {
  if (MakeRoom(stream, allocation) == Form::kResident) return;
  if (allocation == 0 && Load(stream).length == 0) return SetLength(stream, 0);
  ClusterFileSystem::SetAllocation(stream, allocation);
}

void NtfsStreams::Zero(Stream stream, uint64_t offset, uint64_t end) {
  if (FormOf(stream) == Form::kPlain) return ClusterFileSystem::Zero(stream, offset, end);
  // Cut to the length, since Write would otherwise extend the stream.
  end = std::min(end, Load(stream).length);
  if (offset < end) Write(stream, offset, Bytes(end - offset));
}

// The library takes the form of an empty stream from its file's attributes.
void NtfsStreams::SetCompressed(FileId file, bool compressed) {
  if (facts_.cluster_size * kUnitClusters > kLargestUnit) Refuse(Status::kInvalidDeviceRequest);
  const Facts facts = Examine({file});
  const Bytes content = facts.length == 0 ? Bytes{} : Read({file}, 0, facts.length);
  if (!content.empty()) SetLength({file}, 0);
  {
    const Inode inode = volume_.Open(file);
    const uint32_t others = inode->flags & ~FILE_ATTR_COMPRESSED;
    inode->flags = static_cast<FILE_ATTR_FLAGS>(others | (compressed ? FILE_ATTR_COMPRESSED : 0));
    NInoFileNameSetDirty(inode);
    ntfs_inode_mark_dirty(inode.get());
  }
  if (!content.empty()) Write({file}, 0, content);
}

}  // namespace machine::backend
