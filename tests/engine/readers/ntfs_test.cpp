// The layouts that no formatter at hand produces are put together here, byte by byte.
#include "engine/io/open.h"
#include "engine/ntfs/data_runs.h"
#include "engine/ntfs/ntfs_volume.h"
#include "tests/engine/free_space/fixture.h"
#include "tests/engine/readers/mft_extension.h"

using namespace test;
using base::Bytes;
using base::Store;

namespace {

// BootSector states this size as 0xF6, which is -10 as a signed byte and so means 2^10 bytes; the
// two must change together.
constexpr uint32_t kRecordSize = 1024;
constexpr uint64_t kVolumeSize = 8 * base::kMiB;

Bytes BootSector(uint16_t sector_size, uint8_t sectors_per_cluster, uint64_t mft_lcn) {
  Bytes boot(512);
  std::ranges::copy(std::string_view{"NTFS    "}, boot.begin() + 3);
  Store(boot, 11, sector_size);
  boot[13] = sectors_per_cluster;
  Store(boot, 0x28, kVolumeSize / sector_size);
  Store(boot, 0x30, mft_lcn);
  boot[0x40] = 0xF6;
  boot[0x44] = 0xF4;
  return boot;
}

// A non-resident attribute whose piece starts at cluster 0 of its stream. The mapping pairs follow
// the 64-byte header, which leaves room for 32 bytes of them, and the zeros behind them end the
// list.
Bytes Attribute(uint32_t type, uint64_t size, uint64_t clusters, const Bytes& mapping_pairs) {
  Bytes attribute(96);
  Store(attribute, 0, type);
  Store(attribute, 4, attribute.size());
  attribute[8] = 1;
  Store(attribute, 24, clusters - 1);
  Store(attribute, 32, uint16_t{64});
  for (const size_t field : {40, 48, 56}) Store(attribute, field, size);
  std::ranges::copy(mapping_pairs, attribute.begin() + 64);
  return attribute;
}

Bytes OwnRecord(const Bytes& data, const Bytes& bitmap) {
  Bytes record{'F', 'I', 'L', 'E', 48, 0, 3, 0};
  record.resize(56);
  Store(record, 20, uint16_t{56});
  Store(record, 22, uint16_t{CMftRecord::kInUse});
  for (const Bytes& part : {data, bitmap, Bytes(4, 0xFF), Bytes(4)}) base::Append(record, part);
  Store(record, 24, record.size());
  record.resize(kRecordSize);
  // The update sequence number 7 stands in the array at 48 and at the end of both 512-byte
  // strides. The used part ends well before 510, so the saved words at 50 and 52 may stay zero.
  for (const size_t place : {48, 510, 1022}) Store(record, place, uint16_t{7});
  return record;
}

// The order of the members matters: volume refers into pc, and on destruction ntfs goes first,
// then the handle that it was attached to, and the machine last.
struct RawVolume {
  explicit RawVolume(uint32_t sector_size)
      : volume(pc.AddVolume({.format = Format::kRaw, .size = kVolumeSize}, sector_size)) {
    REQUIRE(OpenVolume(&handle, volume.name()) == STATUS_SUCCESS);
  }

  Machine pc;
  Volume& volume;
  base::UniqueHandle handle;
  CNtfsVolume ntfs;
};

}  // namespace

TEST_CASE("boot sectors: sizes given as powers of two, and sizes out of range") {
  // 0xF8 is -8 as a signed byte, so a cluster has 2^8 = 256 sectors of 512 bytes; 128, below, is
  // still a plain count.
  const auto geometry = ParseNtfsBootSector(BootSector(512, 0xF8, 1));
  REQUIRE(geometry);
  CHECK(geometry->cluster_size == 128 * base::kKiB);
  CHECK(geometry->record_size == kRecordSize);
  CHECK(ParseNtfsBootSector(BootSector(512, 128, 1))->cluster_size == 64 * base::kKiB);
  // In turn: a sector size that is no power of two, no sectors at all, three sectors, 2^127
  // sectors, and a table at cluster 2048 of a volume whose 4 KiB clusters end at 2047.
  for (const Bytes& boot : {BootSector(513, 8, 1), BootSector(512, 0, 1), BootSector(512, 3, 1),
                            BootSector(512, 0x81, 1), BootSector(512, 8, 2048)}) {
    CHECK_FALSE(ParseNtfsBootSector(boot));
  }
}

TEST_CASE("mapping pairs: backward steps and holes, and lists that are damaged") {
  // Four clusters at 256, a hole of two, then three clusters 16 back from 256: a hole does not
  // move the base that the next step counts from.
  const Bytes pairs{0x21, 4, 0x00, 0x01, 0x01, 2, 0x11, 3, 0xF0, 0};
  DataRunReader runs{pairs};
  CHECK(runs.Next()->lcn == 256);
  CHECK_FALSE(runs.Next()->lcn);
  const DataRun last = *runs.Next();
  CHECK((last.vcn == 6 && last.lcn == 240));
  CHECK((!runs.Next() && runs.complete()));

  // A run cut short, a step to cluster -1, a run of no clusters, fields of nine bytes, and a list
  // without its end mark. Next() gives nothing for each, so only complete() tells them from a
  // sound end.
  for (const Bytes& damaged : {Bytes{0x21, 4, 0}, Bytes{0x11, 1, 0xFF, 0}, Bytes{0x11, 0, 1, 0},
                               Bytes(20, 0x99), Bytes{}}) {
    DataRunReader reader{damaged};
    CHECK((!reader.Next() && !reader.complete()));
  }
}

TEST_CASE("a record that is a quarter of a sector is rewritten without its neighbours") {
  RawVolume raw{4096};
  raw.volume.FillImage(AsBytes("\x77"), {2 * 4096, 2 * 4096});
  raw.volume.WriteImage(0, BootSector(4096, 1, 2));
  raw.volume.WriteImage(2 * 4096, OwnRecord(Attribute(kDataAttribute, 8192, 2, {0x11, 2, 2}), {}));
  REQUIRE(raw.ntfs.Attach(raw.handle.get()) == NtfsCode::kOk);
  CHECK(raw.ntfs.Attach(raw.handle.get()) == NtfsCode::kAlreadyAttached);

  // Record 5 lies 1024 bytes into the table's second sector, behind record 4 and before 6 and 7,
  // whose filling must survive although the sector is larger than the record.
  CHECK(raw.ntfs.ResetRecord(5) == NtfsCode::kOk);
  CHECK(raw.ntfs.ResetRecord(8) == NtfsCode::kBeyondMft);
  CHECK(raw.volume.IsFilledWith(0x77, {3 * 4096, kRecordSize}));
  CHECK(raw.volume.IsFilledWith(0x77, {3 * 4096 + 2 * kRecordSize, 2 * kRecordSize}));
  for (const uint64_t guard : {510, 1022}) {
    CHECK(Peek<uint16_t>(raw.volume, 3 * 4096 + kRecordSize + guard) == 7);
  }
  CMftRecord record;
  REQUIRE(raw.ntfs.ReadRecord(5, &record) == NtfsCode::kOk);
  CHECK((record.IsFileRecord() && record.GetFlags() == 0));
  CHECK(record.FirstAttribute() == kNoAttribute);
}

TEST_CASE("records and the bitmap are followed along their runs, and not beyond them") {
  RawVolume raw{512};
  raw.volume.WriteImage(0, BootSector(512, 1, 16));
  // Far more than the 3 records that six clusters of 512 bytes can hold, so that a number can lie
  // within the stated size and still outside the runs.
  constexpr uint64_t kRecords = 4100;
  // The table lies in clusters 16 to 18 and 40 to 42, so its second record spans both runs.
  const Bytes data =
      Attribute(kDataAttribute, kRecords * kRecordSize, 6, {0x11, 3, 16, 0x11, 3, 24});
  // The step 0xF6 is -10, so the bitmap's second cluster is 50, before the first one.
  const Bytes bitmap = Attribute(kBitmapAttribute, 1024, 2, {0x11, 1, 60, 0x11, 1, 0xF6});
  raw.volume.WriteImage(16 * 512, OwnRecord(data, bitmap));
  REQUIRE(raw.ntfs.Attach(raw.handle.get()) == NtfsCode::kOk);

  CHECK(raw.ntfs.WriteRecord(1, Bytes(kRecordSize, 0x55)) == NtfsCode::kOk);
  CHECK(raw.volume.IsFilledWith(0x55, {18 * 512, 512}));
  CHECK(raw.volume.IsFilledWith(0, {19 * 512, 512}));
  CHECK(raw.volume.IsFilledWith(0x55, {40 * 512, 512}));
  // Record 3 starts at byte 3072, right behind the last run. It is below the stated count, hence
  // not kBeyondMft.
  CHECK(raw.ntfs.ResetRecord(3) == NtfsCode::kFailed);

  Poke(raw.volume, 60 * 512 + 511, uint8_t{0xAA});
  Poke(raw.volume, 50 * 512, uint8_t{0xBB});
  Bytes bits;
  CHECK(raw.ntfs.ReadMftBitmap(&bits) == NtfsCode::kOk);
  // One bit a record: 4100 bits need 512.5 bytes, so 513 of the attribute's 1024 are given, the
  // last one from the second run.
  REQUIRE(bits.size() == 513);
  CHECK((bits[511] == 0xAA && bits[512] == 0xBB));
}

TEST_CASE("records that the table's runs do not reach make a wipe fail") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const uint64_t own_record = volume.RangesOf(L"$MFT").at(0).offset;
  uint64_t data = own_record + Peek<uint16_t>(volume, own_record + 20);
  while (Peek<uint32_t>(volume, data) != kDataAttribute) data += Peek<uint32_t>(volume, data + 4);
  CNtfsVolume ntfs;
  REQUIRE(ntfs.AttachByPath(volume.name()) == NtfsCode::kOk);
  ntfs.Detach();

  // The data size, at 48, becomes the allocated size, at 40, and one record more, so the last
  // record has no clusters.
  Poke(volume, data + 48, Peek<uint64_t>(volume, data + 40) + kRecordSize);
  bool are_runs_told = true;
  SUBCASE("the file system tells its runs, which end before") {}
  SUBCASE("the file system does not tell them") {
    pc.faults().Fail({.op = Op::kOpen, .name = L"\\$MFT"}, STATUS_ACCESS_DENIED);
    are_runs_told = false;
  }
  pc.record().Clear();
  Job job;
  CHECK(job.WipeRecords(volume) == kOpenFailed);
  CHECK(job.context.last_status == STATUS_DISK_CORRUPT_ERROR);
  // The table read is longer than the file system's own, and nothing is written; else the records
  // that the runs reach are wiped first.
  CHECK((job.context.items_done != 0) != are_runs_told);
  CHECK(pc.record().Find({.op = Op::kWrite, .name = volume.name()}).empty() == are_runs_told);
}

TEST_CASE("an MFT's runs go on in the record that its attribute list names, and only there") {
  Machine pc;
  Volume& volume = pc.AddVolume({.format = Format::kNtfs, .cluster_size = 512});
  volume.FragmentMft(250);
  const Extension extension = FindMftExtension(volume);
  CNtfsVolume ntfs;
  REQUIRE(ntfs.AttachByPath(volume.name()) == NtfsCode::kOk);
  uint64_t count = 0;
  ntfs.GetRecordCount(&count);
  CHECK(count * kRecordSize == volume.State(L"$MFT").length);
  // The table's last runs stand in the extension record, so finding the last record shows that the
  // attribute list was followed.
  CHECK(ntfs.CanLocateRecord(count - 1));
  CMftRecord record;
  CHECK(ntfs.ReadRecord(count - 1, &record) == NtfsCode::kOk);
  Bytes bits;
  CHECK(ntfs.ReadMftBitmap(&bits) == NtfsCode::kOk);
  ntfs.Detach();

  SUBCASE("an entry that names another record") {
    Poke(volume, extension.list_entry + 16, Peek<uint32_t>(volume, extension.list_entry + 16) - 1);
  }
  SUBCASE("an entry whose piece begins elsewhere") {
    Poke(volume, extension.list_entry + 8, Peek<uint64_t>(volume, extension.list_entry + 8) + 1);
  }
  SUBCASE("a piece that leaves a gap behind the one before it") {
    // The record's piece begins and ends a cluster later, as its entry says, so that only the
    // join to the piece before tells.
    uint64_t piece = extension.record + Peek<uint16_t>(volume, extension.record + 20);
    while (Peek<uint32_t>(volume, piece) != kDataAttribute) {
      piece += Peek<uint32_t>(volume, piece + 4);
    }
    for (const uint64_t vcn : {piece + 16, piece + 24, extension.list_entry + 8}) {
      Poke(volume, vcn, Peek<uint64_t>(volume, vcn) + 1);
    }
  }
  SUBCASE("a record of another file") { Poke(volume, extension.record + 32, uint64_t{70}); }
  SUBCASE("a record that is not in use") { Poke(volume, extension.record + 22, uint16_t{0}); }
  SUBCASE("an entry that does not fit the list") {
    Poke(volume, extension.list_entry + 4, uint16_t{0x4000});
  }
  SUBCASE("an entry of no length, which would never end") {
    Poke(volume, extension.list_entry + 4, uint16_t{0});
  }
  SUBCASE("a record that has been used again since") {
    // The top two bytes of the reference hold the sequence number, which must equal the one in the
    // record.
    Poke(volume, extension.list_entry + 22, Peek<uint16_t>(volume, extension.list_entry + 22) + 1);
  }
  // Each subcase runs the test anew from the top, so exactly one kind of damage is present here.
  CHECK(ntfs.AttachByPath(volume.name()) == NtfsCode::kFailed);
  CHECK(ntfs.failure() == STATUS_DISK_CORRUPT_ERROR);
}
