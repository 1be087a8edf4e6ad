#include "engine/fat/list_tree.h"
#include "engine/io/open.h"
#include "tests/engine/free_space/fixture.h"

using namespace test;
using base::Bytes;
using base::Store;

namespace {

// One sector to a cluster, and 1000 sectors before the first.
Bytes BootSector(uint32_t clusters, bool fat32_fields) {
  Bytes boot(512);
  boot[0] = 0xEB;
  Store(boot, 11, uint16_t{512});
  boot[13] = boot[16] = 1;
  boot[21] = 0xF8;
  Store(boot, 14, uint16_t{1});
  Store(boot, 17, static_cast<uint16_t>(fat32_fields ? 0 : 16));
  Store(boot, 22, static_cast<uint16_t>(fat32_fields ? 0 : 998));
  Store(boot, 32, 1000 + clusters);
  Store(boot, 36, uint32_t{999});
  Store(boot, 44, uint32_t{2});
  return boot;
}

DirectoryEntry Short(std::string_view name) {
  DirectoryEntry entry{};
  std::ranges::copy(name, entry.name.begin());
  return entry;
}

DirectoryEntry LongNamePiece(uint8_t sequence, std::wstring_view text, std::string_view owner) {
  Bytes piece(kFatEntrySize);
  for (size_t i = 0; i < text.size(); ++i) Store(piece, 1 + 2 * i, text[i]);
  piece[0] = sequence;
  piece[11] = 0x0F;
  piece[13] = LfnChecksum(Short(owner).name);
  return base::ByteReader{piece}.Read<DirectoryEntry>();
}

struct Mounted {
  explicit Mounted(const Volume& volume) {
    REQUIRE(OpenVolume(&handle, volume.name()) == STATUS_SUCCESS);
    fat.emplace(handle.get(), 512, 0);
  }

  base::UniqueHandle handle;
  std::optional<CFatVolume> fat;
};

}  // namespace

TEST_CASE("the number of clusters decides the type, and the boot sector has to agree") {
  CHECK(ParseFatBootSector(BootSector(4084, false), 0)->type == FatType::kFat12);
  CHECK(ParseFatBootSector(BootSector(4085, false), 0)->type == FatType::kFat16);
  CHECK(ParseFatBootSector(BootSector(65524, false), 0)->type == FatType::kFat16);
  CHECK(ParseFatBootSector(BootSector(65525, true), 0)->type == FatType::kFat32);
  CHECK_FALSE(ParseFatBootSector(BootSector(65524, true), 0));
  CHECK(ParseFatLayout(BootSector(65524, true), 0)->first_data_sector == 1000);
  CHECK_FALSE(ParseFatBootSector(BootSector(65525, false), 0));
  CHECK_FALSE(ParseFatBootSector(BootSector(0, false), 0));
  CHECK_FALSE(ParseFatBootSector(BootSector(4084, false), 8));
}

TEST_CASE("entries are named by their long or short names, and garbage is passed over") {
  DirectoryEntry month_13 = Short("GARBAGE    ");
  month_13.creation_date = 13 << 5;
  const std::vector<DirectoryEntry> entries{LongNamePiece(0x41, L"a b", "AB~1       "),
                                            Short("AB~1       "),
                                            LongNamePiece(0x41, L"other", "OTHER      "),
                                            Short("README     "),
                                            LongNamePiece(kDeletedMark, L"c d", "CD~1    TXT"),
                                            Short("\xE5"
                                                  "D~1    TXT"),
                                            Short("\xE5"
                                                  "ONE    TXT"),
                                            Short("\x05"
                                                  "B      C  "),
                                            month_13,
                                            Short("A*B        "),
                                            Short(""),
                                            Short("BEHIND     ")};
  std::vector<std::wstring> names;
  for (const NamedEntry& named : ListNamedEntries(entries)) names.push_back(named.name);
  CHECK(names == std::vector<std::wstring>{L"a b", L"README  ", L"c d", L"_ONE    .TXT",
                                           L"\u00E5B      .C  "});
}

TEST_CASE("the tree is listed with the names, times and clusters of its files") {
  for (const Format format : {Format::kFat12, Format::kFat16, Format::kFat32}) {
    CAPTURE(format);
    Machine pc;
    Volume& volume = pc.AddVolume(format);
    const std::wstring path = L"a folder\\a name that takes three entries.bin";
    // Long enough for a FAT12 entry that straddles two sectors.
    volume.WriteFile(path, Bytes(400 * 512));
    volume.Fragment(path);
    volume.SetTimes(path, 127000000000000000);
    volume.PlantInDeletedFile();
    if (format == Format::kFat32) Poke(volume, 0, uint8_t{0});  // The copy has to serve.
    // A folder whose entry looks like garbage is listed all the same.
    const std::wstring_view piece = L"a fol";
    const uint64_t folder_entry =
        volume.FindInImage(base::AsBytes(piece.data(), 2 * piece.size())).at(0) - 1 + kFatEntrySize;
    Poke(volume, folder_entry + offsetof(DirectoryEntry, creation_tenths), uint8_t{200});

    Mounted mounted{volume};
    std::unique_ptr<CFsObject> root;
    const auto link = [](void*, CFsObject*, CFsObject*, uint32_t, uint32_t) {
      return ListAnswer::kLink;
    };
    REQUIRE(ListFatTree(*mounted.fat, link, nullptr, &root) == STATUS_SUCCESS);
    REQUIRE((root->first_child() && root->first_child()->first_child()));
    CHECK(root->first_child()->next_sibling() == nullptr);
    const CFsObject& file = *root->first_child()->first_child();
    CHECK(file.GetPath() == L'\\' + path);
    CHECK(file.id() == 1);
    CHECK(file.times().modification == 127000000000000000);
    std::vector<Range> ranges;
    for (const CExtent* extent = file.first_extent(); extent; extent = extent->following()) {
      ranges.push_back(
          {512 * static_cast<uint64_t>(mounted.fat->GetClusterSector(extent->lcn() + 2)),
           512 * static_cast<uint64_t>(extent->clusters())});
    }
    CHECK((ranges == volume.RangesOf(path)));
  }
}

TEST_CASE("the table leads from cluster to cluster, and to the first one in use") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  volume.WriteFile(L"GONE", Bytes(volume.cluster_size()));
  volume.WriteFile(L"FILE", Bytes(2 * volume.cluster_size()));
  volume.Delete(L"GONE");
  const uint32_t first =
      Peek<DirectoryEntry>(volume, EntryOf(volume, "FILE       ")).FirstCluster(FatType::kFat16);
  REQUIRE(first > kFirstDataCluster);

  Mounted mounted{volume};
  CFatVolume& fat = *mounted.fat;
  CHECK(fat.GetNextCluster(first) == first + 1);
  CHECK(fat.GetFatEntry(first + 1) > kBadCluster);
  CHECK(fat.GetNextCluster(first + 1) == 0);
  const uint64_t before_data = volume.data_offset() / volume.cluster_size();
  CHECK(fat.FindLowestUsedCluster(kFirstDataCluster) == first + before_data);
  CHECK(fat.FindLowestUsedCluster(first + 2) == first + 2 + before_data);
}

TEST_CASE("the cache drops the block that was used longest ago, and one that it could not read") {
  Machine pc;
  Volume& volume = pc.AddVolume({.format = Format::kRaw, .size = base::kMiB});
  for (uint8_t sector = 0; sector < 14; ++sector) Poke(volume, sector * 512, sector);
  base::UniqueHandle handle;
  REQUIRE(OpenVolume(&handle, volume.name()) == STATUS_SUCCESS);
  CSectorCache cache;
  REQUIRE(cache.Init(handle.get(), 512, 4, 2 * 4 * 512, 14) == STATUS_SUCCESS);

  base::ByteSpan bytes;
  pc.faults().Fail({.op = Op::kRead, .nth = 1});
  CHECK(cache.GetSector(1, &bytes) == STATUS_IO_DEVICE_ERROR);
  for (const uint8_t sector : {1, 5, 2, 13, 3, 6}) {
    REQUIRE(cache.GetSector(sector, &bytes) == STATUS_SUCCESS);
    CHECK(bytes[0] == sector);
  }
  CHECK(cache.GetSector(14, &bytes) == STATUS_END_OF_FILE);
  std::vector<Range> reads;
  for (const Call& read : pc.record().Find({Op::kRead}))
    reads.push_back({read.offset / 512, read.length / 512});
  CHECK((reads == std::vector<Range>{{0, 4}, {0, 4}, {4, 4}, {12, 2}, {4, 4}}));
}
