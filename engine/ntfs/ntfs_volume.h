#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/pages.h"
#include "engine/ntfs/attribute_list.h"
#include "engine/ntfs/boot_sector.h"
#include "engine/ntfs/mft_record.h"

namespace engine {

enum class NtfsCode {
  kOk = 0,
  kBadArgument = 1,
  kFailed = 2,  // A read, a write or the format: failure() tells which.
  kAlreadyAttached = 3,
  kNotNtfs = 4,
  kBeyondMft = 5,
  kNotAttached = 6,
};

// Reads and writes the master file table through a volume handle. It knows the table as it was when
// the volume was attached, with all its runs: those that its first record holds, and those of the
// records that its attribute list names.
class CNtfsVolume {
 public:
  // The handle stays the caller's. A failure leaves the volume detached. Where the mounted file
  // system tells where its table lies, a table that the sectors place elsewhere, or give another
  // length or geometry, is damage: kFailed with STATUS_DISK_CORRUPT_ERROR. So are runs that differ
  // from those that the file system tells for its table.
  NtfsCode Attach(HANDLE volume);
  // For reading only.
  NtfsCode AttachByPath(std::wstring_view path);
  void Detach();

  NtfsCode GetRecordCount(uint64_t* count) const;
  NtfsCode GetRecordSize(uint32_t* size) const;
  const NtfsGeometry& geometry() const { return geometry_; }
  // The status behind the last kFailed, or the last refused transfer.
  NTSTATUS failure() const { return failure_; }

  // The buffer must be aligned and hold the sectors.
  bool ReadSectors(uint64_t first, uint32_t count, base::MutableByteSpan buffer);
  bool WriteSectors(uint64_t first, uint32_t count, base::ByteSpan buffer);

  // One bit for each record, set when it is in use.
  NtfsCode ReadMftBitmap(base::Bytes* bitmap);

  // Whether the table's runs lead to the record.
  bool CanLocateRecord(uint64_t number) const;
  // A record behind the table's initialized size reads as blank.
  NtfsCode ReadRecord(uint64_t number, CMftRecord* record);
  // `raw` goes to the disk as it is, and must have the size of a record.
  NtfsCode WriteRecord(uint64_t number, base::ByteSpan raw);
  NtfsCode WriteRecordObject(uint64_t number, const CMftRecord& record);
  // Writes a record that is empty and not in use.
  NtfsCode ResetRecord(uint64_t number);

 private:
  // Consecutive bytes of the volume that the sector buffer can hold.
  struct Piece {
    uint64_t first_sector;
    uint32_t sectors;
    uint32_t skip;  // within the first sector
    uint32_t length;
  };
  using Pieces = std::vector<Piece>;
  // What the mounted file system tells of its table.
  struct MountedTable {
    bool operator==(const MountedTable&) const = default;

    uint32_t sector_size;
    uint32_t cluster_size;
    uint32_t record_size;
    uint64_t lcn;
    uint64_t mirror_lcn;
    uint64_t valid_length;
  };

  // Empty where the file system does not tell.
  std::optional<MountedTable> AskFileSystem() const;
  bool AgreesWith(const MountedTable& mounted) const;
  bool RunsAgreeWithFileSystem() const;
  NtfsCode Fail(NTSTATUS status);
  NtfsCode ReadBootSector();
  NtfsCode ReadOwnRecord();
  NtfsCode GatherOwnAttributes();
  NtfsCode GatherPieces(uint32_t type, std::span<const AttributeListEntry> entries,
                        AttributeData* data);
  NtfsCode ReadAttributeList(std::vector<AttributeListEntry>* entries);
  NtfsCode ReadOwnExtension(const AttributeListEntry& entry, CMftRecord* record);
  NtfsCode ReadValue(const AttributeData& data, uint32_t size, base::Bytes* bytes);
  NtfsCode CheckNumber(uint64_t number) const;
  uint64_t RecordCount() const;
  bool CheckTransfer(uint64_t first, uint32_t count, size_t buffer_size);
  Piece MakePiece(uint64_t offset, uint64_t length) const;
  std::optional<Pieces> Locate(const AttributeData& data, uint64_t offset, uint32_t length) const;
  std::optional<Pieces> LocateRecord(uint64_t number) const;
  NtfsCode ReadPieces(const std::optional<Pieces>& pieces, base::MutableByteSpan bytes);

  HANDLE volume_ = nullptr;
  base::UniqueHandle owned_volume_;
  NtfsGeometry geometry_;
  CMftRecord own_record_;  // the table's first record
  AttributeData data_;
  AttributeData bitmap_;
  base::Pages sector_buffer_;
  NTSTATUS failure_ = STATUS_SUCCESS;
};

}  // namespace engine
