// What a new disk is to look like:
//
//   pc.AddDisk({.style = Style::kGpt, .partitions = {{.format = Format::kNtfs},
//                                                    {.format = Format::kFat16, .gap = kMiB}}});
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/arithmetic.h"
#include "base/nt.h"

namespace machine {

enum class Format { kRaw, kNtfs, kFat12, kFat16, kFat32 };

enum class Style {
  kBlank,  // no partition table
  kMbr,
  kGpt,
  kWhole,  // no partition table, and one volume on all of the medium
};

struct PartitionPlan {
  Format format = Format::kRaw;
  // 0: small, but large enough for the format with these clusters (NTFS: 16 MiB).
  uint64_t size = 0;
  // 0: 4096 on NTFS, one sector on FAT.
  uint32_t cluster_size = 0;
  // Unallocated bytes before it. The first partition starts at 1 MiB plus this.
  uint64_t gap = 0;
  // Logical partitions follow one another, inside one extended partition. Each has its extended
  // boot record DiskPlan::boot_record_distance before it, and its gap before that.
  bool logical = false;
  // 0 or nothing: the usual type for the format.
  BYTE mbr_type = 0;
  std::optional<GUID> gpt_type{};
  bool active = false;
  std::wstring label{};
  // A drive letter, or none. By default the first free one from E on.
  wchar_t letter = kNextLetter;

  static constexpr wchar_t kNextLetter = L'*';
  static constexpr wchar_t kNoLetter = 0;
};

struct DiskPlan {
  Style style = Style::kMbr;
  std::vector<PartitionPlan> partitions{};
  // 0: up to 1 MiB behind the last partition, or 16 MiB without any.
  uint64_t size = 0;
  uint32_t sector_size = 512;
  uint64_t first_offset = base::kMiB;
  uint64_t boot_record_distance = base::kMiB;
  // Unallocated bytes at the end of the extended partition.
  uint64_t extended_tail = 0;

  // For a drive that is no hard disk, with Style::kWhole: the name of its one device, such as
  // \Device\Floppy0. It takes no disk number.
  std::wstring device_name{};
  ULONG device_type = FILE_DEVICE_DISK;
  ULONG characteristics = 0;
  MEDIA_TYPE media_type = FixedMedia;
  ULONG tracks_per_cylinder = 255;
  ULONG sectors_per_track = 63;
};

}  // namespace machine
