#include <array>

#include "sdk/storage/native/boot_sectors.h"
#include "sdk/storage/native/partition_table.h"
#include "sdk/storage/native/serial_numbers.h"
#include "tests/sdk/storage/native/listener.h"

using namespace machine;
using namespace windows_system;

namespace {

using Table = std::array<MbrEntry, kMbrEntryCount>;

constexpr ChsGeometry kGeometry{63, 255, 512};

std::string KindsOf(base::ByteSpan sector) {
  return std::string{IsFatBootSector(sector) ? "fat" : ""} +
         (IsFat32BootSector(sector) ? "32" : "") + (IsNtfsBootSector(sector) ? "ntfs" : "") +
         (IsBitLockerBootSector(sector) ? "bitlocker" : "");
}

MbrEntry Entry(uint8_t type, uint32_t start, uint32_t count) {
  return {0, 0, 0, type, 0, 0, start, count};
}

base::Bytes SectorWith(const Table& table) {
  base::Bytes sector(kBootSectorSize);
  base::Store(sector, kMbrTableOffset, table);
  base::Store(sector, 510, uint16_t{0xAA55});
  return sector;
}

}  // namespace

TEST_CASE("boot sectors: what the formatters make is recognised, and no longer when damaged") {
  struct Case {
    Format format;
    const char* kinds;
    std::vector<std::pair<size_t, uint16_t>> damages;
  };
  const Case cases[] = {
      {Format::kRaw, "", {}},
      {Format::kFat12, "fat", {{0, 0x90}, {11, 513}, {11, 8192}, {13, 0x0103}, {14, 0}}},
      {Format::kFat16, "fat", {{17, 0}, {21, 0x01F1}, {21, 0x0102}, {510, 0x55AA}}},
      {Format::kFat32, "fat32", {{16, 0}}},
      {Format::kNtfs, "ntfs", {{11, 0x0201}, {3, 0x7878}, {14, 1}, {32, 1}, {510, 0}}},
  };
  Machine pc;
  for (const Case& each : cases) {
    CAPTURE(each.format);
    const Volume& volume = pc.AddVolume(each.format);
    base::Bytes sector = volume.ReadImage(0, kBootSectorSize);
    CHECK(KindsOf(sector) == each.kinds);
    CHECK(KindsOf(base::ByteSpan{sector}.first(511)) == "");
    for (const auto& [offset, value] : each.damages) {
      CAPTURE(offset);
      base::Bytes damaged = sector;
      base::Store(damaged, offset, value);
      CHECK(KindsOf(damaged) == "");
    }
    if (each.format != Format::kNtfs) continue;
    std::ranges::copy(test::AsBytes("-FVE-FS-"), &sector[3]);
    CHECK(KindsOf(sector) == "bitlocker");
  }
}

TEST_CASE("boot sectors: the clusters of a FAT volume begin inside it, or nowhere") {
  constexpr size_t kSectorsPerFat32 = 36;
  Machine pc;
  const Volume& volume = pc.AddVolume(Format::kFat32);
  base::Bytes sector = volume.ReadImage(0, kBootSectorSize);
  base::ByteReader reader{sector};
  const auto bytes_per_sector = reader.At<uint16_t>(11);
  const auto total_sectors = reader.At<uint32_t>(32);
  CHECK(uint64_t{FatDataStartSector(sector)} * bytes_per_sector == volume.data_offset());

  // Two FATs of 0x80000001 sectors would otherwise wrap round to 2.
  for (const uint32_t sectors_per_fat : {total_sectors / 2, 0x80000001U}) {
    CAPTURE(sectors_per_fat);
    base::Store(sector, kSectorsPerFat32, sectors_per_fat);
    REQUIRE(IsFat32BootSector(sector));
    CHECK(FatDataStartSector(sector) == 0);
  }
}

TEST_CASE("partition tables: those of sfdisk are valid, and only a GPT disk's is protective") {
  Machine pc;
  for (const Style style : {Style::kMbr, Style::kGpt}) {
    const auto sector = pc.AddDisk({.style = style, .partitions = {{}, {}}}).ReadImage(0, 512);
    CHECK(IsValidMbrTable(sector));
    CHECK(IsGptProtectiveMbr(sector) == (style == Style::kGpt));
  }
  CHECK_FALSE(IsGptProtectiveMbr(SectorWith({Entry(kGptProtectiveType, 1, 99), Entry(7, 100, 9)})));
  CHECK_FALSE(IsValidMbrTable(base::Bytes(512)));
}

TEST_CASE("partition tables: only an extended partition may hold another") {
  const std::tuple<MbrEntry, MbrEntry, bool> cases[] = {
      {Entry(7, 100, 100), Entry(7, 200, 100), true},
      {Entry(7, 100, 101), Entry(7, 200, 100), false},
      {Entry(7, 100, 100), Entry(7, 120, 10), false},
      {Entry(5, 100, 100), Entry(7, 120, 10), true},
      {Entry(0x0F, 100, 100), Entry(7, 120, 80), true},
      {Entry(5, 100, 100), Entry(7, 120, 81), false},
      {Entry(5, 100, 100), Entry(7, 100, 100), false},
      {Entry(7, 0xF0000000, 0x20000000), Entry(7, 0xF8000000, 1), false},
  };
  for (const auto& [one, other, valid] : cases) {
    CAPTURE(other.start_sector);
    CHECK(IsValidMbrTable(SectorWith({one, other})) == valid);
    CHECK(IsValidMbrTable(SectorWith({other, {}, {}, one})) == valid);
  }
}

TEST_CASE("partition tables: an entry gets whole tracks and its cylinders, heads and sectors") {
  MbrEntry entry{};
  MbrEntryDescription description{1, 1000, 7, 0x80};
  REQUIRE(ComputeMbrEntry(&entry, &description, 63, kGeometry) == STATUS_SUCCESS);
  CHECK(test::ToHex(base::BytesOf(entry)) == "8001010007103f003f000000f0030000");
  CHECK(description.sector_count == 1008);

  REQUIRE(ComputeMbrEntry(&entry, nullptr, 2000 * 255 * 63, kGeometry) == STATUS_SUCCESS);
  CHECK(test::ToHex(base::BytesOf(entry)).substr(0, 16) == "8000c1ff070fffff");

  const MbrEntry before = entry;
  for (const ChsGeometry& none : {ChsGeometry{0, 255, 512}, ChsGeometry{63, 0, 512}}) {
    CHECK(ComputeMbrEntry(&entry, nullptr, 63, none) == STATUS_INVALID_PARAMETER);
  }
  description.sector_count = 0xFFFFFFFF;
  CHECK(ComputeMbrEntry(&entry, &description, 63, kGeometry) == STATUS_INVALID_PARAMETER);
  CHECK(entry == before);
  CHECK(AlignUp(0, 5) == 5);
}

TEST_CASE("partition tables: the entries behind a described one move up") {
  base::Bytes sector = SectorWith({Entry(7, 63, 63), Entry(6, 126, 100)});
  MbrEntryDescription grown[] = {{1, 1000, 7, 0}, {3, 63, 0x0C, 0}};
  REQUIRE(BuildMbrPartitionTable(sector, grown, kGeometry) == STATUS_SUCCESS);
  const auto table = base::ByteReader{sector}.At<Table>(kMbrTableOffset);
  CHECK(table[0].start_sector == 63);
  CHECK(table[1].start_sector == 63 + 1008);
  CHECK(table[2].start_sector == 63 + 1008 + 126);
  CHECK(table[3] == MbrEntry{});

  const base::Bytes before = sector;
  MbrEntryDescription wrong[] = {{1, 5000, 7, 0}, {5, 63, 7, 0}};
  CHECK(BuildMbrPartitionTable(sector, wrong, kGeometry) == STATUS_UNSUCCESSFUL);
  CHECK(BuildMbrPartitionTable(sector, {}, kGeometry) == STATUS_UNSUCCESSFUL);
  CHECK(sector == before);
}

TEST_CASE("serial numbers are made of the time") {
  CHECK(MakeVolumeSerialNumber({2009, 12, 31, 23, 59, 58, 999, 0}) == 0x4706'1F14);
  CHECK(static_cast<uint32_t>(MakeTimeStampedId(0xA1)) == 0xA156264B);
}
