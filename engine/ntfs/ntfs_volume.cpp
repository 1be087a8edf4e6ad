#include "engine/ntfs/ntfs_volume.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/scope_exit.h"
#include "engine/containers/bitmap.h"
#include "engine/io/read_exactly.h"
#include "engine/io/sectors.h"
#include "engine/io/sync_io.h"

namespace engine {
namespace {

constexpr NTSTATUS kDamaged = STATUS_DISK_CORRUPT_ERROR;

}  // namespace

NtfsCode CNtfsVolume::Attach(HANDLE volume) {
  if (volume_) return NtfsCode::kAlreadyAttached;
  if (!volume) return NtfsCode::kBadArgument;
  volume_ = volume;
  base::ScopeExit detach{[this] { Detach(); }};
  NtfsCode code = ReadBootSector();
  if (code == NtfsCode::kOk) code = ReadOwnRecord();
  if (code == NtfsCode::kOk) detach.Dismiss();
  return code;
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
  if (!own_record_.Load(sector_buffer_.bytes()) || !own_record_.FindAttribute(kDataAttribute) ||
      !own_record_.HasSoundRuns(geometry_.total_clusters())) {
    return Fail(kDamaged);
  }

  const std::optional<DataLocation> start = own_record_.MapOffset(0, geometry_.cluster_size);
  const bool leads_to_itself = start && start->lcn == geometry_.mft_lcn;
  const bool fits_volume =
      own_record_.GetAttributeDataSize() / geometry_.sector_size <= geometry_.total_sectors;
  const bool has_records = own_record_.GetAttributeInitializedSize() >= geometry_.record_size;
  if (!leads_to_itself || !fits_volume || !has_records || RecordCount() >= kNoBit) {
    return Fail(kDamaged);
  }
  return NtfsCode::kOk;
}

uint64_t CNtfsVolume::RecordCount() const {
  return own_record_.GetAttributeDataSize() / geometry_.record_size;
}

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

// The runs under the record's cursor must have been found sound.
std::optional<CNtfsVolume::Pieces> CNtfsVolume::Locate(const CMftRecord& record, uint64_t offset,
                                                       uint32_t length) const {
  Pieces pieces;
  for (const uint64_t end = offset + length; offset < end; offset += pieces.back().length) {
    const std::optional<DataLocation> at = record.MapOffset(offset, geometry_.cluster_size);
    if (!at) return std::nullopt;
    const uint64_t rest_of_run = at->clusters * geometry_.cluster_size - at->offset_in_cluster;
    pieces.push_back(MakePiece(at->lcn * geometry_.cluster_size + at->offset_in_cluster,
                               std::min(end - offset, rest_of_run)));
  }
  return pieces;
}

std::optional<CNtfsVolume::Pieces> CNtfsVolume::LocateRecord(uint64_t number) const {
  return Locate(own_record_, number * geometry_.record_size, geometry_.record_size);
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

NtfsCode CNtfsVolume::ReadMftBitmap(base::Bytes* bitmap) {
  if (!bitmap) return NtfsCode::kBadArgument;
  if (!volume_) return NtfsCode::kNotAttached;
  const auto size = base::DivideRoundingUp(static_cast<uint32_t>(RecordCount()), kBitsPerByte);
  CMftRecord record = own_record_;
  if (!record.FindAttribute(kBitmapAttribute) || record.GetAttributeDataSize() < size ||
      !record.MapOffset(size - 1, geometry_.cluster_size)) {
    return Fail(kDamaged);
  }

  const std::optional<DataLocation> start = record.MapOffset(0, geometry_.cluster_size);
  if (start && !start->value.empty()) {
    bitmap->assign(start->value.begin(), start->value.begin() + size);
    return NtfsCode::kOk;
  }
  if (!record.HasSoundRuns(geometry_.total_clusters())) return Fail(kDamaged);
  bitmap->assign(size, 0);
  const uint64_t initialized = std::min<uint64_t>(size, record.GetAttributeInitializedSize());
  return ReadPieces(Locate(record, 0, static_cast<uint32_t>(initialized)), *bitmap);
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
  if (pieces && number * geometry_.record_size >= own_record_.GetAttributeInitializedSize()) {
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
