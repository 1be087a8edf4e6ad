#include "engine/ntfs/ntfs_volume.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/scope_exit.h"
#include "engine/containers/bitmap.h"
#include "engine/io/extents.h"
#include "engine/io/read_exactly.h"
#include "engine/io/sectors.h"
#include "engine/io/sync_io.h"
#include "engine/io/volume.h"

namespace engine {
namespace {

constexpr NTSTATUS kDamaged = STATUS_DISK_CORRUPT_ERROR;
// A table that the file system grows while it is read is read again, so many times at most.
constexpr int kReadings = 3;

}  // namespace

std::optional<CNtfsVolume::MountedTable> CNtfsVolume::AskFileSystem() const {
  NTFS_VOLUME_DATA_BUFFER data{};
  if (!NT_SUCCESS(GetNtfsVolumeData(volume_, &data))) return std::nullopt;
  return MountedTable{.sector_size = data.BytesPerSector,
                      .cluster_size = data.BytesPerCluster,
                      .record_size = data.BytesPerFileRecordSegment,
                      .lcn = static_cast<uint64_t>(data.MftStartLcn.QuadPart),
                      .mirror_lcn = static_cast<uint64_t>(data.Mft2StartLcn.QuadPart),
                      .valid_length = static_cast<uint64_t>(data.MftValidDataLength.QuadPart)};
}

NtfsCode CNtfsVolume::Attach(HANDLE volume) {
  if (volume_) return NtfsCode::kAlreadyAttached;
  if (!volume) return NtfsCode::kBadArgument;
  for (int reading = 1;; ++reading) {
    volume_ = volume;
    base::ScopeExit detach{[this] { Detach(); }};
    if (const NtfsCode code = ReadBootSector(); code != NtfsCode::kOk) return code;
    const std::optional<MountedTable> before = AskFileSystem();
    if (const NtfsCode code = ReadOwnRecord(); code != NtfsCode::kOk) return code;
    const std::optional<MountedTable> after = before ? AskFileSystem() : std::nullopt;
    const bool is_last = reading == kReadings;
    if (after != before && !is_last) continue;
    // Runs that the file system has moved meanwhile, as a defragmenter may, are read again too;
    // what still disagrees at the last reading is damage.
    if ((!after || AgreesWith(*after)) && RunsAgreeWithFileSystem()) {
      detach.Dismiss();
      return NtfsCode::kOk;
    }
    if (is_last) return Fail(kDamaged);
  }
}

// The file system found the table where the boot sector that it mounted says, and knows how far it
// has used it since. Runs read from the sectors that lead elsewhere, from another boot sector or
// from a record put in the first one's place, would have a file's clusters taken for records.
bool CNtfsVolume::AgreesWith(const MountedTable& mounted) const {
  const MountedTable read{.sector_size = geometry_.sector_size,
                          .cluster_size = geometry_.cluster_size,
                          .record_size = geometry_.record_size,
                          .lcn = geometry_.mft_lcn,
                          .mirror_lcn = geometry_.mft_mirror_lcn,
                          .valid_length = data_.GetInitializedSize()};
  return read == mounted;
}

// The file system tells the runs of its table from those that it holds in memory. Those read from
// the table's first record must be the same, run by run, as far as the table was read; the file
// system may have grown it since. Agrees where the file system does not tell.
bool CNtfsVolume::RunsAgreeWithFileSystem() const {
  base::UniqueHandle table;
  if (!NT_SUCCESS(OpenNtfsTableFile(volume_, &table))) return true;
  const uint32_t cluster_size = geometry_.cluster_size;
  const uint64_t clusters = base::DivideRoundingUp(data_.GetDataSize(), uint64_t{cluster_size});
  for (uint64_t vcn = 0; vcn < clusters;) {
    Extent told;
    const bool answers = GetExtentAt(table.get(), static_cast<int64_t>(vcn), &told);
    const int64_t told_clusters = told.start_vcn + told.length - static_cast<int64_t>(vcn);
    if (!answers || told.at_end || told_clusters <= 0) return vcn == 0 && !told.at_end;
    const std::optional<DataLocation> read = data_.MapOffset(vcn * cluster_size, cluster_size);
    if (!read || told.lcn != static_cast<int64_t>(read->lcn)) return false;
    vcn += std::min({static_cast<uint64_t>(told_clusters), read->clusters, clusters - vcn});
  }
  return true;
}

NtfsCode CNtfsVolume::AttachByPath(std::wstring_view path) {
  if (volume_) return NtfsCode::kAlreadyAttached;
  base::UniqueHandle volume;
  const NTSTATUS status =
      SyncCreateFile(&volume, path,
                     {.access = GENERIC_READ | SYNCHRONIZE,
                      .share = kShareReadWrite,
                      .options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                      .attributes = FILE_ATTRIBUTE_NORMAL});
  if (status != STATUS_SUCCESS) return Fail(status);
  const NtfsCode code = Attach(volume.get());
  if (code == NtfsCode::kOk) owned_volume_ = std::move(volume);
  return code;
}

void CNtfsVolume::Detach() {
  volume_ = nullptr;
  owned_volume_.reset();
  geometry_ = {};
  own_record_ = CMftRecord{};
  data_ = {};
  bitmap_ = {};
  sector_buffer_ = {};
}

NtfsCode CNtfsVolume::Fail(NTSTATUS status) {
  failure_ = status;
  return NtfsCode::kFailed;
}

NtfsCode CNtfsVolume::ReadBootSector() {
  const base::Pages boot{kLargestSector};
  if (!boot) return Fail(STATUS_INSUFFICIENT_RESOURCES);
  if (const NTSTATUS status = ReadExactly(volume_, 0, boot.bytes())) return Fail(status);
  if (!IsNtfsBootSector(boot.bytes())) return NtfsCode::kNotNtfs;
  const std::optional<NtfsGeometry> geometry = ParseNtfsBootSector(boot.bytes());
  if (!geometry) return Fail(kDamaged);
  geometry_ = *geometry;
  sector_buffer_ = base::Pages{base::RoundUp(geometry_.record_size, geometry_.sector_size)};
  return sector_buffer_ ? NtfsCode::kOk : Fail(STATUS_INSUFFICIENT_RESOURCES);
}

NtfsCode CNtfsVolume::ReadOwnRecord() {
  const Piece piece = MakePiece(geometry_.mft_lcn * geometry_.cluster_size, geometry_.record_size);
  if (!ReadSectors(piece.first_sector, piece.sectors, sector_buffer_.bytes())) {
    return NtfsCode::kFailed;
  }
  own_record_ = CMftRecord{geometry_.record_size};
  if (!own_record_.Load(sector_buffer_.bytes())) return Fail(kDamaged);
  if (const NtfsCode code = GatherOwnAttributes(); code != NtfsCode::kOk) return code;

  const std::optional<DataLocation> start = data_.MapOffset(0, geometry_.cluster_size);
  const bool leads_to_itself = start && start->lcn == geometry_.mft_lcn;
  const bool fits_volume = data_.GetDataSize() / geometry_.sector_size <= geometry_.total_sectors;
  const bool has_records = data_.GetInitializedSize() >= geometry_.record_size;
  if (!leads_to_itself || !fits_volume || !has_records || RecordCount() >= kNoBit) {
    return Fail(kDamaged);
  }
  return NtfsCode::kOk;
}

// The table's data and bitmap begin in its first record. When their runs are too many for it, they
// go on in records that its attribute list names, which lie in the part of the table that the runs
// found before them lead to.
NtfsCode CNtfsVolume::GatherOwnAttributes() {
  std::vector<AttributeListEntry> entries;
  if (const NtfsCode code = ReadAttributeList(&entries); code != NtfsCode::kOk) return code;
  if (entries.empty()) entries = {{.type = kDataAttribute}, {.type = kBitmapAttribute}};
  if (const NtfsCode code = GatherPieces(kDataAttribute, entries, &data_); code != NtfsCode::kOk) {
    return code;
  }
  if (data_.empty() || !data_.HasSoundRuns(geometry_.total_clusters())) return Fail(kDamaged);
  // A bitmap that cannot be found fails only when it is read.
  if (GatherPieces(kBitmapAttribute, entries, &bitmap_) != NtfsCode::kOk) bitmap_ = {};
  failure_ = STATUS_SUCCESS;
  return NtfsCode::kOk;
}

NtfsCode CNtfsVolume::GatherPieces(uint32_t type, std::span<const AttributeListEntry> entries,
                                   AttributeData* data) {
  for (const AttributeListEntry& entry : entries) {
    if (entry.type != type || entry.is_named) continue;
    CMftRecord piece;
    if (const NtfsCode code = ReadOwnExtension(entry, &piece); code != NtfsCode::kOk) return code;
    // Each piece has to be sound before it leads to the next.
    if (!piece.FindAttribute(type, entry.lowest_vcn) ||
        (!piece.IsResident() && !piece.HasSoundRuns(geometry_.total_clusters()))) {
      return Fail(kDamaged);
    }
    if (data->empty() && entry.lowest_vcn == 0) {
      *data = AttributeData{piece};
    } else if (!data->Extend(piece)) {
      return Fail(kDamaged);
    }
  }
  return NtfsCode::kOk;
}

NtfsCode CNtfsVolume::ReadAttributeList(std::vector<AttributeListEntry>* entries) {
  CMftRecord list = own_record_;
  if (!list.FindAttribute(kAttributeListAttribute, 0)) return NtfsCode::kOk;
  if (list.GetAttributeDataSize() > kLargestAttributeList) return Fail(kDamaged);
  base::Bytes bytes;
  const auto size = static_cast<uint32_t>(list.GetAttributeDataSize());
  if (const NtfsCode code = ReadValue(AttributeData{list}, size, &bytes); code != NtfsCode::kOk) {
    return code;
  }
  std::optional<std::vector<AttributeListEntry>> parsed = ParseAttributeList(bytes);
  if (!parsed) return Fail(kDamaged);
  *entries = std::move(*parsed);
  return NtfsCode::kOk;
}

// A record of the table that holds pieces of the table's own attributes.
NtfsCode CNtfsVolume::ReadOwnExtension(const AttributeListEntry& entry, CMftRecord* record) {
  if (entry.record == 0) {
    *record = own_record_;
    return NtfsCode::kOk;
  }
  base::Bytes raw(geometry_.record_size);
  const NtfsCode code =
      ReadPieces(Locate(data_, entry.record * geometry_.record_size, geometry_.record_size), raw);
  if (code != NtfsCode::kOk) return code;
  *record = CMftRecord{geometry_.record_size};
  const bool extends_table = record->Load(raw) && record->IsFileRecord() &&
                             (record->GetFlags() & CMftRecord::kInUse) != 0 &&
                             record->GetBaseRecord() == 0 &&
                             record->GetSequenceNumber() == entry.sequence_number;
  return extends_table ? NtfsCode::kOk : Fail(kDamaged);
}

uint64_t CNtfsVolume::RecordCount() const { return data_.GetDataSize() / geometry_.record_size; }

NtfsCode CNtfsVolume::GetRecordCount(uint64_t* count) const {
  if (!count) return NtfsCode::kBadArgument;
  if (!volume_) return NtfsCode::kNotAttached;
  *count = RecordCount();
  return NtfsCode::kOk;
}

NtfsCode CNtfsVolume::GetRecordSize(uint32_t* size) const {
  if (!size) return NtfsCode::kBadArgument;
  if (!volume_) return NtfsCode::kNotAttached;
  *size = geometry_.record_size;
  return NtfsCode::kOk;
}

bool CNtfsVolume::CheckTransfer(uint64_t first, uint32_t count, size_t buffer_size) {
  if (!volume_ || count > buffer_size / geometry_.sector_size) {
    failure_ = STATUS_INVALID_PARAMETER;
    return false;
  }
  failure_ = base::Fits(first, count, geometry_.total_sectors) ? STATUS_SUCCESS : kDamaged;
  return failure_ == STATUS_SUCCESS;
}

bool CNtfsVolume::ReadSectors(uint64_t first, uint32_t count, base::MutableByteSpan buffer) {
  if (!CheckTransfer(first, count, buffer.size())) return false;
  failure_ = ReadExactly(volume_, first * geometry_.sector_size,
                         buffer.first(count * geometry_.sector_size));
  return failure_ == STATUS_SUCCESS;
}

bool CNtfsVolume::WriteSectors(uint64_t first, uint32_t count, base::ByteSpan buffer) {
  if (!CheckTransfer(first, count, buffer.size())) return false;
  failure_ = SyncWriteFile(volume_, nullptr, buffer.data(), count * geometry_.sector_size,
                           first * geometry_.sector_size);
  return failure_ == STATUS_SUCCESS;
}

CNtfsVolume::Piece CNtfsVolume::MakePiece(uint64_t offset, uint64_t length) const {
  const auto skip = static_cast<uint32_t>(offset % geometry_.sector_size);
  const auto taken =
      static_cast<uint32_t>(std::min<uint64_t>(length, sector_buffer_.size() - skip));
  return {.first_sector = offset / geometry_.sector_size,
          .sectors = base::DivideRoundingUp(skip + taken, geometry_.sector_size),
          .skip = skip,
          .length = taken};
}

// The runs must have been found sound.
std::optional<CNtfsVolume::Pieces> CNtfsVolume::Locate(const AttributeData& data, uint64_t offset,
                                                       uint32_t length) const {
  Pieces pieces;
  for (const uint64_t end = offset + length; offset < end; offset += pieces.back().length) {
    const std::optional<DataLocation> at = data.MapOffset(offset, geometry_.cluster_size);
    if (!at) return std::nullopt;
    const uint64_t rest_of_run = at->clusters * geometry_.cluster_size - at->offset_in_cluster;
    pieces.push_back(MakePiece(at->lcn * geometry_.cluster_size + at->offset_in_cluster,
                               std::min(end - offset, rest_of_run)));
  }
  return pieces;
}

std::optional<CNtfsVolume::Pieces> CNtfsVolume::LocateRecord(uint64_t number) const {
  return Locate(data_, number * geometry_.record_size, geometry_.record_size);
}

NtfsCode CNtfsVolume::ReadPieces(const std::optional<Pieces>& pieces, base::MutableByteSpan bytes) {
  if (!pieces) return Fail(kDamaged);
  for (const Piece& piece : *pieces) {
    if (!ReadSectors(piece.first_sector, piece.sectors, sector_buffer_.bytes())) {
      return NtfsCode::kFailed;
    }
    std::ranges::copy(sector_buffer_.bytes().subspan(piece.skip, piece.length), bytes.begin());
    bytes = bytes.subspan(piece.length);
  }
  return NtfsCode::kOk;
}

// Bytes behind the initialized size read as zeros.
NtfsCode CNtfsVolume::ReadValue(const AttributeData& data, uint32_t size, base::Bytes* bytes) {
  bytes->assign(size, 0);
  if (size == 0) return NtfsCode::kOk;
  if (data.GetDataSize() < size || !data.MapOffset(size - 1, geometry_.cluster_size)) {
    return Fail(kDamaged);
  }
  const std::optional<DataLocation> start = data.MapOffset(0, geometry_.cluster_size);
  if (start && !start->value.empty()) {
    std::copy_n(start->value.begin(), size, bytes->begin());
    return NtfsCode::kOk;
  }
  if (!data.HasSoundRuns(geometry_.total_clusters())) return Fail(kDamaged);
  const uint64_t initialized = std::min<uint64_t>(size, data.GetInitializedSize());
  return ReadPieces(Locate(data, 0, static_cast<uint32_t>(initialized)), *bytes);
}

NtfsCode CNtfsVolume::ReadMftBitmap(base::Bytes* bitmap) {
  if (!bitmap) return NtfsCode::kBadArgument;
  if (!volume_) return NtfsCode::kNotAttached;
  const auto size = base::DivideRoundingUp(static_cast<uint32_t>(RecordCount()), kBitsPerByte);
  if (bitmap_.empty()) return Fail(kDamaged);
  return ReadValue(bitmap_, size, bitmap);
}

NtfsCode CNtfsVolume::CheckNumber(uint64_t number) const {
  if (!volume_) return NtfsCode::kNotAttached;
  return number < RecordCount() ? NtfsCode::kOk : NtfsCode::kBeyondMft;
}

bool CNtfsVolume::CanLocateRecord(uint64_t number) const {
  return CheckNumber(number) == NtfsCode::kOk && LocateRecord(number);
}

NtfsCode CNtfsVolume::ReadRecord(uint64_t number, CMftRecord* record) {
  if (!record) return NtfsCode::kBadArgument;
  if (const NtfsCode code = CheckNumber(number); code != NtfsCode::kOk) return code;
  const std::optional<Pieces> pieces = LocateRecord(number);
  *record = CMftRecord{geometry_.record_size};
  if (pieces && number * geometry_.record_size >= data_.GetInitializedSize()) {
    return NtfsCode::kOk;
  }
  base::Bytes raw(geometry_.record_size);
  if (ReadPieces(pieces, raw) != NtfsCode::kOk) return NtfsCode::kFailed;
  return record->Load(raw) ? NtfsCode::kOk : Fail(STATUS_FILE_CORRUPT_ERROR);
}

NtfsCode CNtfsVolume::WriteRecord(uint64_t number, base::ByteSpan raw) {
  if (const NtfsCode code = CheckNumber(number); code != NtfsCode::kOk) return code;
  if (raw.size() != geometry_.record_size) return NtfsCode::kBadArgument;
  const std::optional<Pieces> pieces = LocateRecord(number);
  if (!pieces) return Fail(kDamaged);
  const base::MutableByteSpan buffer = sector_buffer_.bytes();
  for (const Piece& piece : *pieces) {
    const bool has_neighbours = piece.length < piece.sectors * geometry_.sector_size;
    if (has_neighbours && !ReadSectors(piece.first_sector, piece.sectors, buffer)) {
      return NtfsCode::kFailed;
    }
    std::ranges::copy(raw.first(piece.length), buffer.begin() + piece.skip);
    if (!WriteSectors(piece.first_sector, piece.sectors, buffer)) return NtfsCode::kFailed;
    raw = raw.subspan(piece.length);
  }
  return NtfsCode::kOk;
}

NtfsCode CNtfsVolume::WriteRecordObject(uint64_t number, const CMftRecord& record) {
  if (const NtfsCode code = CheckNumber(number); code != NtfsCode::kOk) return code;
  base::Bytes raw(geometry_.record_size);
  return record.Store(raw) ? WriteRecord(number, raw) : NtfsCode::kBadArgument;
}

NtfsCode CNtfsVolume::ResetRecord(uint64_t number) {
  return WriteRecordObject(number, own_record_.MakeEmpty(static_cast<uint32_t>(number)));
}

}  // namespace engine
