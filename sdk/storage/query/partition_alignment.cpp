/*
 * Chooses a drive's partition alignment in two stages. ApplyVdsAlignment starts from the track
 * size and, on Vista, lets a registry value replace it. CheckPartitionAlignment runs that first
 * and then lets the ends of the existing partitions decide between the two.
 */
#include "sdk/storage/query/partition_alignment.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "sdk/storage/native/registry_access.h"
#include "sdk/storage/query/storage_functional.h"

namespace storage {
namespace {

constexpr wchar_t kAlignmentKey[] = L"SYSTEM\\CurrentControlSet\\Services\\vds\\Alignment";

struct SizeClass {
  const wchar_t* value_name;
  uint64_t capacity_below;
};

constexpr SizeClass kSizeClasses[] = {{L"LessThan4GB", 4 * base::kGiB},
                                      {L"Between4_8GB", 8 * base::kGiB},
                                      {L"Between8_32GB", 32 * base::kGiB},
                                      {L"GreaterThan32GB", UINT64_MAX}};

// 0 when no value applies.
uint32_t ConfiguredAlignment(uint64_t capacity) {
  std::vector<windows_system::CRegistryValue> values;
  windows_system::CRegistryAccess().EnumerateValues(HKEY_LOCAL_MACHINE, kAlignmentKey, &values);
  for (const windows_system::CRegistryValue& value : values) {
    // Only the upper bound is tested: for a 2 GiB disk each of the four names applies, and the
    // first nonzero REG_DWORD in the order of enumeration wins.
    const bool applies = std::ranges::any_of(kSizeClasses, [&](const SizeClass& size_class) {
      return value.name().EqualsNoCase(size_class.value_name) &&
             capacity < size_class.capacity_below;
    });
    const auto alignment = base::ByteReader(value.data()).Read<uint32_t>();
    if (applies && value.type() == REG_DWORD && alignment != 0) return alignment;
  }
  return 0;
}

bool IsMultiple(uint64_t value, uint32_t unit) { return unit != 0 && value % unit == 0; }

}  // namespace

void ApplyVdsAlignment(CDrive* drive) {
  if (drive == nullptr) return;
  drive->SetAlignment(drive->bytes_per_track);
  if (!CStorageFunctional::CSMember::System()->IsVista()) return;

  const uint32_t sector = std::max(drive->bytes_per_sector, 1U);
  if (const uint32_t alignment = ConfiguredAlignment(drive->capacity); alignment != 0) {
    // With 512-byte sectors, 1000000 becomes 999936, while 100 rounds down to 0 and is raised to
    // one sector.
    drive->SetAlignment(std::max(base::RoundDown(alignment, sector), sector));
  }
}

void CheckPartitionAlignment(CDrive* drive) {
  if (drive == nullptr) return;
  if (drive->kind != DriveKind::kBasicMbr && drive->kind != DriveKind::kBasicGpt) return;
  ApplyVdsAlignment(drive);
  // Kept aside because the loop sets the drive's alignment anew.
  const uint32_t configured = drive->partition_alignment;
  for (const auto& region : drive->regions) {
    if (!region->flags.Has(RegionFlag::kPartition) || region->volume == nullptr) continue;
    // The configured unit is tested first, so an end on both boundaries counts for it. An end on
    // neither changes nothing, and a later partition overrides an earlier one.
    if (IsMultiple(region->end(), configured)) {
      drive->SetAlignment(configured);
    } else if (IsMultiple(region->end(), drive->bytes_per_track)) {
      drive->SetAlignment(drive->bytes_per_track);
    }
  }
}

}  // namespace storage
