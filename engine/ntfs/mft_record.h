#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace engine {

inline constexpr uint32_t kAttributeListAttribute = 0x20;
inline constexpr uint32_t kDataAttribute = 0x80;
inline constexpr uint32_t kBitmapAttribute = 0xB0;
inline constexpr uint32_t kNoAttribute = 0xFFFFFFFF;

// Where a byte of an attribute's data lies.
struct DataLocation {
  base::ByteSpan value{};  // Of a resident attribute, from that byte on; else empty.
  uint64_t lcn = 0;
  uint32_t offset_in_cluster = 0;
  uint64_t clusters = 0;  // From `lcn` to the end of its run.
};

// A copy of one record of the master file table, with a cursor over its attributes.
class CMftRecord {
 public:
  enum Flag : uint16_t { kInUse = 0x1, kDirectory = 0x2 };

  // A record of less than 512 bytes holds nothing and never loads.
  explicit CMftRecord(uint32_t size = 0);

  // Takes the record as it is on the disk, and undoes its update sequence, which guards every 512
  // bytes whatever the sector size. False for a torn or damaged record.
  bool Load(base::ByteSpan raw);
  // The reverse. False for anything but a file record of that size.
  bool Store(base::MutableByteSpan raw) const;

  // Whether it has the signature and a header that fits it.
  bool IsFileRecord() const;
  // Nothing but zeros: it has never been used.
  bool IsBlank() const;
  // 0 without the signature.
  uint16_t GetFlags() const;
  uint16_t GetSequenceNumber() const;
  // The number of the record that this one extends, or 0 for a base record.
  uint64_t GetBaseRecord() const;
  // Its own place in the table, which only the newer header tells; empty without it.
  std::optional<uint32_t> GetRecordNumber() const;

  // A record with this one's header that is not in use and has no attributes.
  CMftRecord MakeEmpty(uint32_t number) const;

  // The type of the attribute now under the cursor; kNoAttribute behind the last, or a damaged one.
  uint32_t FirstAttribute();
  uint32_t NextAttribute();
  bool FindAttribute(uint32_t type);
  // The unnamed one whose runs begin at that VCN. A long attribute is split into such pieces, which
  // may lie in other records of the file.
  bool FindAttribute(uint32_t type, uint64_t lowest_vcn);

  // About the attribute under the cursor. Data behind the initialized size reads as zeros.
  uint64_t GetAttributeDataSize() const;
  uint64_t GetAttributeInitializedSize() const;
  bool IsResident() const;
  // Of the runs in this record, for a non-resident attribute; else 0.
  uint64_t GetAttributeLowestVcn() const;
  uint64_t GetAttributeEndVcn() const;
  // Whether its runs have no hole, lie within the volume and add up to what its header says.
  bool HasSoundRuns(uint64_t total_clusters) const;
  // Empty for a byte in a hole, or beyond the value or the runs that this record holds.
  std::optional<DataLocation> MapOffset(uint64_t offset, uint32_t cluster_size) const;

 private:
  template <typename T>
  T At(uint32_t offset) const {
    return base::ByteReader{bytes_}.At<T>(offset);
  }

  bool HasSignature() const;
  bool HasSoundUpdateSequence() const;
  uint32_t MoveTo(uint32_t offset);
  base::ByteReader Attribute() const;
  base::ByteSpan MappingPairs() const;

  base::Bytes bytes_;
  uint32_t attribute_offset_ = 0;
  uint32_t attribute_length_ = 0;  // 0 while there is none under the cursor
};

}  // namespace engine
