#include "engine/ntfs/mft_record.h"

#include <algorithm>

#include "engine/ntfs/data_runs.h"

namespace engine {
namespace {

enum RecordField : uint32_t {
  kSignature = 0,
  kUpdateSequenceOffset = 4,
  kUpdateSequenceCount = 6,
  kLogSequenceNumber = 8,
  kSequenceNumber = 16,
  kHardLinkCount = 18,
  kFirstAttributeOffset = 20,
  kFlags = 22,
  kBytesInUse = 24,
  kBaseRecord = 32,
  kNextAttributeId = 40,
  kRecordNumber = 44,  // only behind the newer header
};

enum AttributeField : uint32_t {
  kType = 0,
  kLength = 4,
  kNonResident = 8,
  kNameLength = 9,
  kValueLength = 16,
  kValueOffset = 20,
  kLowestVcn = 16,
  kHighestVcn = 24,
  kMappingPairsOffset = 32,
  kDataSize = 48,
  kInitializedSize = 56,
};

constexpr uint32_t kFileSignature = 0x454C4946;  // "FILE"
constexpr uint16_t kOlderHeaderSize = 42;
constexpr uint16_t kNewerHeaderSize = 48;
constexpr uint32_t kGuardedSize = 512;
constexpr uint32_t kEndMarkerSize = 8;
constexpr uint32_t kResidentHeaderSize = 24;
constexpr uint32_t kNonResidentHeaderSize = 64;
constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFF;

// Calls `visit` with the offsets of each guarded word and of its entry in the array.
template <typename Visit>
void ForEachGuard(uint32_t record_size, uint32_t sequence_offset, Visit visit) {
  for (uint32_t i = 1; i <= record_size / kGuardedSize; ++i) {
    visit(i * kGuardedSize - sizeof(uint16_t), sequence_offset + i * sizeof(uint16_t));
  }
}

}  // namespace

CMftRecord::CMftRecord(uint32_t size) : bytes_(size >= kGuardedSize ? size : 0) {}

bool CMftRecord::Load(base::ByteSpan raw) {
  attribute_length_ = 0;
  if (bytes_.empty() || raw.size() < bytes_.size()) return false;
  std::copy_n(raw.begin(), bytes_.size(), bytes_.begin());
  if (At<uint16_t>(kUpdateSequenceCount) == 0) return true;
  if (!HasSoundUpdateSequence()) return false;

  const auto sequence = At<uint16_t>(kUpdateSequenceOffset);
  bool whole = true;
  ForEachGuard(bytes_.size(), sequence, [&](uint32_t guard, uint32_t entry) {
    whole = whole && At<uint16_t>(guard) == At<uint16_t>(sequence);
    base::Store(bytes_, guard, At<uint16_t>(entry));
  });
  return whole;
}

bool CMftRecord::Store(base::MutableByteSpan raw) const {
  if (!IsFileRecord() || raw.size() != bytes_.size()) return false;
  std::ranges::copy(bytes_, raw.begin());
  const auto sequence = At<uint16_t>(kUpdateSequenceOffset);
  ForEachGuard(bytes_.size(), sequence, [&](uint32_t guard, uint32_t entry) {
    base::Store(raw, entry, At<uint16_t>(guard));
    base::Store(raw, guard, At<uint16_t>(sequence));
  });
  return true;
}

bool CMftRecord::HasSignature() const { return At<uint32_t>(kSignature) == kFileSignature; }

bool CMftRecord::HasSoundUpdateSequence() const {
  const auto offset = At<uint16_t>(kUpdateSequenceOffset);
  return (offset == kOlderHeaderSize || offset == kNewerHeaderSize) &&
         At<uint16_t>(kUpdateSequenceCount) == bytes_.size() / kGuardedSize + 1;
}

bool CMftRecord::IsFileRecord() const {
  const uint32_t header_end =
      At<uint16_t>(kUpdateSequenceOffset) + At<uint16_t>(kUpdateSequenceCount) * sizeof(uint16_t);
  const auto first = At<uint16_t>(kFirstAttributeOffset);
  return HasSignature() && HasSoundUpdateSequence() && first >= header_end &&
         base::Fits(first, kEndMarkerSize, bytes_.size()) &&
         At<uint32_t>(kBytesInUse) <= bytes_.size();
}

bool CMftRecord::IsBlank() const {
  return std::ranges::all_of(bytes_, [](uint8_t byte) { return byte == 0; });
}

uint16_t CMftRecord::GetFlags() const { return HasSignature() ? At<uint16_t>(kFlags) : 0; }

uint16_t CMftRecord::GetSequenceNumber() const { return At<uint16_t>(kSequenceNumber); }

uint64_t CMftRecord::GetBaseRecord() const { return At<uint64_t>(kBaseRecord) & kRecordNumberMask; }

std::optional<uint32_t> CMftRecord::GetRecordNumber() const {
  if (!IsFileRecord() || At<uint16_t>(kUpdateSequenceOffset) != kNewerHeaderSize) {
    return std::nullopt;
  }
  return At<uint32_t>(kRecordNumber);
}

CMftRecord CMftRecord::MakeEmpty(uint32_t number) const {
  CMftRecord empty{static_cast<uint32_t>(bytes_.size())};
  if (!IsFileRecord()) return empty;
  const auto sequence = At<uint16_t>(kUpdateSequenceOffset);
  const auto first = At<uint16_t>(kFirstAttributeOffset);
  base::Bytes& bytes = empty.bytes_;
  std::copy_n(bytes_.begin(), sequence + sizeof(uint16_t), bytes.begin());
  for (const uint32_t field : {kSequenceNumber, kHardLinkCount, kFlags, kNextAttributeId}) {
    base::Store(bytes, field, uint16_t{0});
  }
  for (const uint32_t field : {kLogSequenceNumber, kBaseRecord}) {
    base::Store(bytes, field, uint64_t{0});
  }
  base::Store(bytes, kBytesInUse, first + kEndMarkerSize);
  if (sequence == kNewerHeaderSize) base::Store(bytes, kRecordNumber, number);
  base::Store(bytes, first, kNoAttribute);
  return empty;
}

uint32_t CMftRecord::FirstAttribute() {
  return IsFileRecord() ? MoveTo(At<uint16_t>(kFirstAttributeOffset)) : kNoAttribute;
}

uint32_t CMftRecord::NextAttribute() {
  return attribute_length_ != 0 ? MoveTo(attribute_offset_ + attribute_length_) : kNoAttribute;
}

bool CMftRecord::FindAttribute(uint32_t type) {
  uint32_t found = FirstAttribute();
  while (found != type && found != kNoAttribute) found = NextAttribute();
  return found != kNoAttribute;
}

bool CMftRecord::FindAttribute(uint32_t type, uint64_t lowest_vcn) {
  for (uint32_t found = FirstAttribute(); found != kNoAttribute; found = NextAttribute()) {
    if (found == type && Attribute().At<uint8_t>(kNameLength) == 0 &&
        GetAttributeLowestVcn() == lowest_vcn) {
      return true;
    }
  }
  return false;
}

uint32_t CMftRecord::MoveTo(uint32_t offset) {
  const auto type = At<uint32_t>(offset + kType);
  const auto length = At<uint32_t>(offset + kLength);
  const uint32_t header_size =
      At<uint8_t>(offset + kNonResident) != 0 ? kNonResidentHeaderSize : kResidentHeaderSize;
  const bool exists = type != kNoAttribute && length >= header_size &&
                      base::Fits(offset, length, At<uint32_t>(kBytesInUse));
  attribute_offset_ = offset;
  attribute_length_ = exists ? length : 0;
  return exists ? type : kNoAttribute;
}

base::ByteReader CMftRecord::Attribute() const {
  return base::ByteReader{base::ByteReader{bytes_}.BytesAt(attribute_offset_, attribute_length_)};
}

bool CMftRecord::IsResident() const { return Attribute().At<uint8_t>(kNonResident) == 0; }

uint64_t CMftRecord::GetAttributeDataSize() const {
  return IsResident() ? Attribute().At<uint32_t>(kValueLength)
                      : Attribute().At<uint64_t>(kDataSize);
}

uint64_t CMftRecord::GetAttributeInitializedSize() const {
  if (IsResident()) return GetAttributeDataSize();
  return std::min(Attribute().At<uint64_t>(kInitializedSize), GetAttributeDataSize());
}

uint64_t CMftRecord::GetAttributeLowestVcn() const {
  return IsResident() ? 0 : Attribute().At<uint64_t>(kLowestVcn);
}

uint64_t CMftRecord::GetAttributeEndVcn() const {
  return IsResident() ? 0 : Attribute().At<uint64_t>(kHighestVcn) + 1;
}

base::ByteSpan CMftRecord::MappingPairs() const {
  base::ByteReader attribute = Attribute();
  const auto offset = attribute.At<uint16_t>(kMappingPairsOffset);
  if (IsResident() || offset < kNonResidentHeaderSize) return {};
  attribute.Seek(offset);
  return attribute.ok() ? attribute.ReadBytes(attribute.remaining()) : base::ByteSpan{};
}

bool CMftRecord::HasSoundRuns(uint64_t total_clusters) const {
  DataRunReader runs{MappingPairs(), GetAttributeLowestVcn()};
  uint64_t clusters = 0;
  while (const std::optional<DataRun> run = runs.Next()) {
    if (!run->lcn || !base::Fits(*run->lcn, run->length, total_clusters)) return false;
    clusters += run->length;
  }
  const uint64_t lowest = GetAttributeLowestVcn();
  return runs.complete() && GetAttributeEndVcn() > lowest &&
         clusters == GetAttributeEndVcn() - lowest;
}

std::optional<DataLocation> CMftRecord::MapOffset(uint64_t offset, uint32_t cluster_size) const {
  if (IsResident()) {
    base::ByteReader attribute = Attribute();
    const base::ByteSpan value =
        attribute.BytesAt(attribute.At<uint16_t>(kValueOffset), GetAttributeDataSize());
    if (offset >= value.size()) return std::nullopt;
    return DataLocation{.value = value.subspan(static_cast<size_t>(offset))};
  }

  const uint64_t vcn = offset / cluster_size;
  DataRunReader runs{MappingPairs(), GetAttributeLowestVcn()};
  std::optional<DataRun> run = runs.Next();
  while (run && vcn - run->vcn >= run->length) run = runs.Next();
  if (!run || !run->lcn) return std::nullopt;
  return DataLocation{.lcn = *run->lcn + (vcn - run->vcn),
                      .offset_in_cluster = static_cast<uint32_t>(offset % cluster_size),
                      .clusters = run->length - (vcn - run->vcn)};
}

}  // namespace engine
