// A file whose attributes do not fit in one record has a list of where each of them lies.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "engine/ntfs/mft_record.h"

namespace engine {

// An attribute list is never longer than this.
inline constexpr uint32_t kLargestAttributeList = 256 * 1024;

struct AttributeListEntry {
  uint32_t type = 0;
  bool is_named = false;
  uint64_t lowest_vcn = 0;
  uint64_t record = 0;  // its number
  uint16_t sequence_number = 0;
};

// Empty when an entry does not fit the list.
std::optional<std::vector<AttributeListEntry>> ParseAttributeList(base::ByteSpan list);

// The data of an attribute, whose runs may go on in pieces in other records of its file.
class AttributeData {
 public:
  AttributeData() = default;
  // Begins with the piece under the record's cursor.
  explicit AttributeData(const CMftRecord& first) : pieces_{first} {}

  // False unless the piece under the record's cursor begins where the others end.
  bool Extend(const CMftRecord& piece);

  bool empty() const { return pieces_.empty(); }
  // The first piece alone knows them.
  uint64_t GetDataSize() const;
  uint64_t GetInitializedSize() const;
  // Whether the runs of every piece have no hole, lie within the volume and add up.
  bool HasSoundRuns(uint64_t total_clusters) const;
  // Empty for a byte in a hole, or beyond the value or the runs of all the pieces.
  std::optional<DataLocation> MapOffset(uint64_t offset, uint32_t cluster_size) const;

 private:
  std::vector<CMftRecord> pieces_;
};

}  // namespace engine
