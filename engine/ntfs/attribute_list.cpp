#include "engine/ntfs/attribute_list.h"

#include <algorithm>

namespace engine {
namespace {

enum EntryField : uint32_t {
  kType = 0,
  kLength = 4,
  kNameLength = 6,
  kLowestVcn = 8,
  kReference = 16,
  kSmallestEntry = 26,
};

constexpr uint32_t kRecordNumberBits = 48;

}  // namespace

std::optional<std::vector<AttributeListEntry>> ParseAttributeList(base::ByteSpan list) {
  base::ByteReader reader{list};
  std::vector<AttributeListEntry> entries;
  for (uint64_t offset = 0; offset < list.size();) {
    const auto length = reader.At<uint16_t>(offset + kLength);
    if (length < kSmallestEntry || !base::Fits(offset, length, list.size())) return std::nullopt;
    const auto reference = reader.At<uint64_t>(offset + kReference);
    entries.push_back({.type = reader.At<uint32_t>(offset + kType),
                       .is_named = reader.At<uint8_t>(offset + kNameLength) != 0,
                       .lowest_vcn = reader.At<uint64_t>(offset + kLowestVcn),
                       .record = reference & ((uint64_t{1} << kRecordNumberBits) - 1),
                       .sequence_number = static_cast<uint16_t>(reference >> kRecordNumberBits)});
    offset += length;
  }
  return reader.ok() ? std::optional{std::move(entries)} : std::nullopt;
}

bool AttributeData::Extend(const CMftRecord& piece) {
  if (pieces_.empty() || pieces_.front().IsResident() || piece.IsResident() ||
      piece.GetAttributeLowestVcn() != pieces_.back().GetAttributeEndVcn()) {
    return false;
  }
  pieces_.push_back(piece);
  return true;
}

uint64_t AttributeData::GetDataSize() const {
  return pieces_.empty() ? 0 : pieces_.front().GetAttributeDataSize();
}

uint64_t AttributeData::GetInitializedSize() const {
  return pieces_.empty() ? 0 : pieces_.front().GetAttributeInitializedSize();
}

bool AttributeData::HasSoundRuns(uint64_t total_clusters) const {
  return !pieces_.empty() && std::ranges::all_of(pieces_, [&](const CMftRecord& piece) {
    return piece.HasSoundRuns(total_clusters);
  });
}

std::optional<DataLocation> AttributeData::MapOffset(uint64_t offset, uint32_t cluster_size) const {
  for (const CMftRecord& piece : pieces_) {
    if (std::optional<DataLocation> location = piece.MapOffset(offset, cluster_size)) {
      return location;
    }
  }
  return std::nullopt;
}

}  // namespace engine
