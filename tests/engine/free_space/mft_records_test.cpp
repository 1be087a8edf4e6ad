#include "engine/ntfs/mft_record.h"
#include "tests/engine/free_space/fixture.h"

using namespace test;

namespace {

constexpr uint32_t kRecordSize = 1024;
constexpr uint32_t kFlagsField = 22;
constexpr uint32_t kRecordNumberField = 44;

struct MftFixture {
  MftFixture() {
    volume.WriteFile(L"live", live.Content(300));
    secrets = PlantInDeletedFiles(volume, {300, 300});
    before = FilesOf(volume);
  }

  uint64_t RecordHolding(const Secret& secret) const {
    return base::RoundDown(volume.FindInImage(AsBytes(secret.marker())).at(0), kRecordSize);
  }

  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  Secret live;
  std::vector<Secret> secrets;
  Files before;
  Job job{0x11, 0x22};
};

}  // namespace

TEST_CASE_FIXTURE(MftFixture, "both: the records that are listed get every pass, then are empty") {
  const uint64_t record = RecordHolding(secrets[0]);
  CHECK(EnumFreeMFTRecords(job.context, volume.name().c_str(), Job::Listen, &job) == kOk);
  CHECK(job.context.bytes_total == 2 * kRecordSize);
  CHECK(job.WipeRecords(volume) == kOk);

  const auto number = &ProgressReport::bytes_done;
  const auto listed = job.ReportsOf(Operation::kListFreeRecords);
  CHECK(std::ranges::equal(listed, job.ReportsOf(Operation::kWipeEntries), {}, number, number));
  std::vector<int> fills;
  for (const Call& write : pc.record().Find({Op::kWrite})) {
    if (write.offset == record) fills.push_back(write.fill ? *write.fill : -1);
  }
  CHECK(fills == std::vector{0x11, 0x22, -1});
  CHECK(Peek<uint32_t>(volume, record + kRecordNumberField) ==
        listed.at(listed.size() - 2).bytes_done);
  CHECK(CountInImage(volume, secrets) == 0);
  CHECK_FALSE(volume.IsLocked());

  // The file system read the records before the lock; it must not write them back now.
  volume.SetTimes(L"live", 127000000000000000);
  CHECK(CountInImage(volume, secrets) == 0);
  for (const wchar_t* name : {L"a", L"b", L"c"}) volume.WriteFile(name, "takes a wiped record");
  CHECK(volume.IsConsistent());
}

TEST_CASE_FIXTURE(MftFixture,
                  "both: a lock that is refused ends the wipe, unless the caller overrules it") {
  volume.in_use = true;
  CHECK(job.WipeRecords(volume) == kLockRefused);
  CHECK(pc.record().Find({Op::kWrite}).empty());

  SUBCASE("then the records are filled") { CHECK(job.WipeRecords(volume, /*force=*/true) == kOk); }
  SUBCASE("also when the caller goes on without the lock") {
    job.context.SetRetryCallback([](uint32_t) { return kGoOnWithoutLock; });
    CHECK(job.WipeRecords(volume) == kOk);
    CHECK(pc.record().Find({Op::kControl, FSCTL_DISMOUNT_VOLUME}).empty());
  }
  SUBCASE("or has it dismounted") {
    job.context.SetRetryCallback([](uint32_t) { return 0U; });
    CHECK(job.WipeRecords(volume) == kOk);
  }
  CHECK(pc.record().Find({.op = Op::kWrite, .name = volume.name()}).empty());
  CHECK(pc.record().Passes(L"7.BIN").starts_with("11 22"));
  CHECK(CountInImage(volume, secrets) == 0);
  CHECK((FilesOf(volume) == before));
}

// The record is read as free, and given to a new file before its passes are written.
TEST_CASE_FIXTURE(MftFixture,
                  "both: a file that is made during an unlocked wipe keeps its record") {
  volume.in_use = true;
  // The record that the next new file gets.
  const Secret probe;
  volume.WriteFile(L"probe", probe.Content(300));
  const uint64_t record = RecordHolding(probe);
  volume.Delete(L"probe");
  const Secret made;
  bool is_made = false;
  pc.faults().Before({Op::kWrite}, [&](const Call& call) {
    if (is_made || (call.name == volume.name() && call.offset != record)) return STATUS_SUCCESS;
    volume.WriteFile(L"made meanwhile", made.Content(300));
    is_made = true;
    return STATUS_SUCCESS;
  });
  CHECK(job.WipeRecords(volume, /*force=*/true) == kOk);
  CHECK(volume.ReadFile(L"made meanwhile") == made.Content(300));
  CHECK(CountInImage(volume, secrets) == 0);
  CHECK(volume.IsConsistent());
}

TEST_CASE_FIXTURE(MftFixture, "a record that fails is the result, while the others are wiped") {
  const uint64_t record = RecordHolding(secrets[0]);
  Result expected = kOpenFailed;
  SUBCASE("unwritable") {
    pc.faults().Before({Op::kWrite}, [&](const Call& call) {
      return call.offset == record ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
    });
    expected = kFailed;
  }
  SUBCASE("unreadable") {
    pc.faults().Before({Op::kRead}, [&](const Call& call) {
      return call.offset == record ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
    });
  }
  SUBCASE("torn") { Poke(volume, record + 510, uint16_t{0x7777}); }
  SUBCASE("no record at all") { Poke(volume, record, uint64_t{0}); }
  const uint64_t digest = volume.Digest({record, kRecordSize});

  CHECK(job.WipeRecords(volume) == expected);
  CHECK(job.context.last_status != STATUS_SUCCESS);
  CHECK(volume.Digest({record, kRecordSize}) == digest);
  CHECK_FALSE(volume.ImageHolds(secrets[1]));
}

TEST_CASE_FIXTURE(MftFixture, "a file's record is not wiped because its flag is damaged") {
  Poke(volume, RecordHolding(live) + kFlagsField, uint16_t{0});
  CHECK(job.WipeRecords(volume) == kOpenFailed);
  CHECK(volume.ImageHolds(live));
}

TEST_CASE_FIXTURE(MftFixture, "xp: a file that is deleted during an unlocked wipe is no damage" *
                                  doctest::skip(WindowsOfThisRun() != Windows::kXp)) {
  volume.in_use = true;
  job.stop_at = [&](const ProgressReport&) {
    if (job.reports.size() == 1) volume.Delete(L"live");
    return false;
  };
  CHECK(job.WipeRecords(volume, /*force=*/true) == kOk);
  CHECK_FALSE(volume.ImageHolds(live));
}

TEST_CASE_FIXTURE(MftFixture, "both: filling leaves nothing behind, however it ends") {
  SUBCASE("well") {
    CHECK(job.FillRecords(volume) == kOk);
    CHECK(CountInImage(volume, secrets) == 0);
    CHECK(pc.record().Passes(L"7.BIN").starts_with("11 22"));
    CHECK(job.context.items_done == job.context.items_total);
  }
  SUBCASE("by a stop") {
    job.stop_at = [](const ProgressReport& report) { return report.items_done == 5; };
    CHECK(job.FillRecords(volume) == kStopped);
  }
  SUBCASE("after a failed write") {
    pc.faults().Fail({.op = Op::kWrite, .nth = 3});
    CHECK(job.FillRecords(volume) == kFailed);
    CHECK(job.context.last_status == STATUS_IO_DEVICE_ERROR);
  }
  SUBCASE("with a full disk when the records are used up") {
    pc.faults().Fail({.op = Op::kOpen, .name = L"RUBBER9.BIN"}, STATUS_DISK_FULL);
    CHECK(job.FillRecords(volume) == kOk);
    CHECK(CountInImage(volume, secrets) == 0);
  }
  SUBCASE("with a full disk before that") {
    pc.faults().Fail({.op = Op::kOpen, .name = L"RUBBER2.BIN"}, STATUS_DISK_FULL);
    CHECK(job.FillRecords(volume) == kFailed);
    CHECK(job.context.last_status == STATUS_DISK_FULL);
  }
  CHECK((FilesOf(volume) == before));
  CHECK(volume.IsConsistent());
}

TEST_CASE_FIXTURE(MftFixture, "both: filling flushes the patterns before it deletes their files") {
  CHECK(job.FillRecords(volume) == kOk);
  const std::vector<Call> calls = pc.record().All();
  const auto is_fill_file = [](const Call& call) {
    return call.name.find(L"RUBBERC") != std::wstring::npos && call.name.ends_with(L".BIN");
  };
  const auto after_last_write =
      std::find_if(calls.rbegin(), calls.rend(), [&](const Call& call) {
        return call.op == Op::kWrite && call.status == STATUS_SUCCESS && is_fill_file(call);
      }).base();
  const auto first_delete = std::find_if(after_last_write, calls.end(), [&](const Call& call) {
    return call.op == Op::kSetInformation && call.code == FileDispositionInformation &&
           is_fill_file(call);
  });
  REQUIRE(first_delete != calls.end());
  CHECK(std::any_of(after_last_write, first_delete, [&](const Call& call) {
    return call.op == Op::kFlush && call.name == volume.name() && call.status == STATUS_SUCCESS;
  }));
  CHECK(CountInImage(volume, secrets) == 0);
}

// Between the close of a fill file and its delete by name, another program could put a link there.
TEST_CASE_FIXTURE(MftFixture, "both: a fill file is deleted as what it is, never by its name") {
  volume.WriteFile(L"keep\\precious.txt", "precious");
  std::wstring fill_file;
  bool swapped = false;
  pc.faults().Before({Op::kOpen}, [&](const Call& call) {
    const size_t folder = call.name.find(L"\\KVQXRUBBERC");
    if (folder == std::wstring::npos || !call.name.ends_with(L"4.BIN")) return STATUS_SUCCESS;
    if (fill_file.empty()) {
      fill_file = call.name;  // as it is made
    } else if (call.name == fill_file && !std::exchange(swapped, true)) {
      const std::wstring path = call.name.substr(folder + 1);
      volume.Delete(path);
      volume.MakeJunction(path, volume.NtPath(L"keep\\precious.txt"));
    }
    return STATUS_SUCCESS;
  });

  CHECK(job.FillRecords(volume) == kOk);
  CHECK_FALSE(fill_file.empty());
  CHECK(volume.ReadText(L"keep\\precious.txt") == "precious");
  CHECK(CountInImage(volume, secrets) == 0);
}

TEST_CASE("filling goes on when its folder's index needs a cluster that it has blocked") {
  Machine pc;
  Volume& volume = pc.AddVolume({.format = Format::kNtfs, .cluster_size = 65536});
  volume.MakeFolder(L"gone");
  std::vector<Secret> secrets(12);
  for (size_t i = 0; i < secrets.size(); ++i) {
    volume.WriteFile(L"gone\\" + std::to_wstring(i), secrets[i].Content(300));
  }
  for (size_t i = 0; i < secrets.size(); ++i) volume.Delete(L"gone\\" + std::to_wstring(i));
  REQUIRE(CountInImage(volume, secrets) == secrets.size());
  // Another program takes what the blocking file has left.
  Job job;
  job.stop_at = [&](const ProgressReport&) {
    if (volume.Exists(L"other")) return false;
    volume.WriteFile(L"other", "");
    for (const Range& range : volume.FreeRanges()) {
      volume.SetLength(L"other", volume.State(L"other").length + range.length);
    }
    return false;
  };

  CHECK(job.FillRecords(volume) == kOk);
  CHECK(CountInImage(volume, secrets) == 0);
  CHECK(pc.record().Find({Op::kSetInformation, FileEndOfFileInformation}).size() == 2);
  CHECK(volume.IsConsistent());
}

TEST_CASE("a FAT volume has no records") {
  Machine pc;
  const Volume& volume = pc.AddVolume(Format::kFat12);
  const uint64_t digest = volume.Digest();
  Job job;
  CHECK(EnumFreeMFTRecords(job.context, volume.name().c_str(), nullptr, nullptr) == kNotNtfs);
  CHECK(job.WipeRecords(volume) == kNotNtfs);
  CHECK(job.FillRecords(volume) == kOk);
  CHECK(volume.Digest() == digest);
}

namespace {

struct Run {
  uint64_t clusters;
  int64_t lcn;
};

// The runs of the MFT's data, and where their mapping pairs lie and may grow to.
struct MftRuns {
  explicit MftRuns(const Volume& volume) {
    const uint64_t own = volume.RangesOf(L"$MFT").at(0).offset;
    attribute = own + Peek<uint16_t>(volume, own + 20);
    while (Peek<uint32_t>(volume, attribute) != kDataAttribute) {
      attribute += Peek<uint32_t>(volume, attribute + 4);
    }
    pairs = attribute + Peek<uint16_t>(volume, attribute + 32);
    int64_t lcn = 0;
    for (uint64_t at = pairs; Peek<uint8_t>(volume, at) != 0;) {
      const auto header = Peek<uint8_t>(volume, at++);
      const uint32_t length_bytes = header & 0x0F;
      const uint32_t lcn_bytes = header >> 4;
      const base::Bytes fields = volume.ReadImage(at, length_bytes + lcn_bytes);
      at += fields.size();
      uint64_t length = 0;
      for (uint32_t i = length_bytes; i > 0; --i) length = length << 8 | fields[i - 1];
      int64_t delta = static_cast<int8_t>(fields.back());
      for (uint32_t i = lcn_bytes - 1; i > 0; --i) {
        delta = delta << 8 | fields[length_bytes + i - 1];
      }
      lcn += delta;
      runs.push_back({length, lcn});
    }
  }

  void Write(Volume& volume) const {
    base::Bytes bytes;
    int64_t previous = 0;
    for (const Run& run : runs) {
      const base::Bytes length = Shortest(static_cast<int64_t>(run.clusters));
      const base::Bytes delta = Shortest(run.lcn - previous);
      bytes.push_back(static_cast<uint8_t>(delta.size() << 4 | length.size()));
      base::Append(bytes, length);
      base::Append(bytes, delta);
      previous = run.lcn;
    }
    bytes.push_back(0);
    REQUIRE(pairs + bytes.size() <= attribute + Peek<uint32_t>(volume, attribute + 4));
    volume.WriteImage(pairs, bytes);
  }

  // Signed, in as few bytes as hold it.
  static base::Bytes Shortest(int64_t value) {
    base::Bytes bytes;
    do {
      bytes.push_back(static_cast<uint8_t>(value));
      value >>= 8;
    } while (!((value == 0 && bytes.back() < 0x80) || (value == -1 && bytes.back() >= 0x80)));
    return bytes;
  }

  uint64_t attribute = 0;
  uint64_t pairs = 0;
  std::vector<Run> runs;
};

}  // namespace

namespace {

constexpr uint32_t kFileSignature = 0x454C4946;

bool IsUnusedRecord(base::ByteSpan record) {
  base::ByteReader reader{record};
  return reader.At<uint32_t>(0) == kFileSignature &&
         (reader.At<uint16_t>(kFlagsField) & CMftRecord::kInUse) == 0;
}

// What the formatter left in a record that no file has had yet: it tells 0, as every copy of it
// does.
base::Bytes NeverUsedRecord(const Volume& volume) {
  const Range table = volume.RangesOf(L"$MFT").at(0);
  const base::Bytes records = volume.ReadImage(table.offset, table.length);
  for (size_t record = kRecordSize; record < records.size(); record += kRecordSize) {
    const base::ByteSpan bytes = base::ByteSpan{records}.subspan(record, kRecordSize);
    if (IsUnusedRecord(bytes) && base::ByteReader{bytes}.At<uint32_t>(kRecordNumberField) == 0) {
      return base::Bytes(bytes.begin(), bytes.end());
    }
  }
  FAIL("the formatter left no record unused");
  return {};
}

// What the file that the damaged runs lead to holds in place of the table's records.
enum class Copies {
  kTellingTheNext,  // the records, each telling the next number
  kTellingZero,     // the records, each telling 0, which those in use never do
  // Only records that were never used, where all the records of the run are free: nothing in
  // the records shows the damage, only the runs that the file system keeps.
  kNeverUsed,
};

}  // namespace

// Its second run is moved onto a file that holds copies of records.
TEST_CASE("a table whose runs lead into a file is damaged, and nothing is written") {
  Copies kind{};
  SUBCASE("each record tells the next number") { kind = Copies::kTellingTheNext; }
  SUBCASE("each record tells 0, which those in use never do") { kind = Copies::kTellingZero; }
  SUBCASE("records that were never used, all free") { kind = Copies::kNeverUsed; }
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  volume.FragmentMft(3);
  // The records of half of the files that took the table's pieces apart are then unused, or all.
  const std::vector<std::wstring> fillers = volume.List(L"mft-filler");
  const size_t step = kind == Copies::kNeverUsed ? 1 : 2;
  for (size_t i = 0; i < fillers.size(); i += step) volume.Delete(L"mft-filler\\" + fillers[i]);
  MftRuns mft{volume};
  REQUIRE(mft.runs.size() == 3);
  Run& moved = mft.runs[1];
  const uint32_t cluster_size = volume.cluster_size();
  base::Bytes copies = volume.ReadImage(moved.lcn * cluster_size, moved.clusters * cluster_size);
  const base::Bytes never_used =
      kind == Copies::kNeverUsed ? NeverUsedRecord(volume) : base::Bytes{};
  int unused = 0;
  int in_use = 0;
  for (size_t record = 0; record < copies.size(); record += kRecordSize) {
    const base::ByteSpan bytes = base::ByteSpan{copies}.subspan(record, kRecordSize);
    if (base::ByteReader{bytes}.At<uint32_t>(0) != kFileSignature) continue;
    const bool is_unused = IsUnusedRecord(bytes);
    unused += is_unused;
    in_use += !is_unused;
    const uint32_t number = base::ByteReader{bytes}.At<uint32_t>(kRecordNumberField);
    if (kind == Copies::kNeverUsed) {
      std::ranges::copy(never_used, copies.begin() + record);
    } else {
      base::Store(copies, record + kRecordNumberField,
                  kind == Copies::kTellingZero ? 0 : number + 1);
    }
  }
  REQUIRE(unused != 0);
  REQUIRE((in_use != 0) == (kind != Copies::kNeverUsed));
  volume.WriteFile(L"copies.bin", copies);
  const std::vector<Range> file = volume.RangesOf(L"copies.bin");
  REQUIRE(file.size() == 1);
  moved.lcn = static_cast<int64_t>(file[0].offset / cluster_size);
  mft.Write(volume);
  REQUIRE(volume.ReadFile(L"copies.bin") == copies);
  const uint64_t digest = volume.Digest();
  pc.record().Clear();

  Job job;
  CHECK(job.WipeRecords(volume) == kOpenFailed);
  CHECK(job.context.last_status == STATUS_DISK_CORRUPT_ERROR);
  CHECK(pc.record().Find({.op = Op::kWrite, .name = volume.name()}).empty());
  CHECK(volume.ReadImage(file[0].offset, copies.size()) == copies);
  CHECK(volume.Digest() == digest);
}

namespace {

constexpr uint32_t kMftLcnField = 0x30;
constexpr uint32_t kInitializedSizeField = 56;

// The file system knows where its table lies from what it mounted; the sectors are damaged after.
enum class TableDamage {
  // The boot sector leads to a file that holds a copy of the table's first run, whose own record
  // leads on through the file. The copies tell their own numbers, and the bitmap calls them free.
  kMovedIntoFile,
  // The table's first record says that less of it is in use.
  kShorter,
};

}  // namespace

TEST_CASE_FIXTURE(MftFixture,
                  "a table that the file system keeps elsewhere or of another length is damaged, "
                  "and nothing is written") {
  TableDamage damage{};
  SUBCASE("moved into a file") { damage = TableDamage::kMovedIntoFile; }
  SUBCASE("shorter") { damage = TableDamage::kShorter; }
  MftRuns mft{volume};
  const uint32_t cluster_size = volume.cluster_size();
  const Run first = mft.runs.at(0);
  volume.WriteFile(L"copies.bin", base::Bytes(first.clusters * cluster_size, 0x5A));
  const std::vector<Range> file = volume.RangesOf(L"copies.bin");
  REQUIRE(file.size() == 1);
  if (damage == TableDamage::kMovedIntoFile) {
    const auto file_lcn = static_cast<int64_t>(file[0].offset / cluster_size);
    mft.runs[0].lcn = file_lcn;
    mft.Write(volume);
    const base::Bytes copy = volume.ReadImage(first.lcn * cluster_size, file[0].length);
    REQUIRE(CountInImage(volume, secrets) == secrets.size());
    mft.runs[0] = first;
    mft.Write(volume);
    volume.WriteImage(file[0].offset, copy);
    Poke<uint64_t>(volume, kMftLcnField, file_lcn);
  } else {
    const uint64_t field = mft.attribute + kInitializedSizeField;
    Poke<uint64_t>(volume, field, Peek<uint64_t>(volume, field) - kRecordSize);
  }
  const base::Bytes copies = volume.ReadImage(file[0].offset, file[0].length);
  const Files files = FilesOf(volume);
  pc.record().Clear();

  CHECK(job.WipeRecords(volume) == kOpenFailed);
  CHECK(job.context.last_status == STATUS_DISK_CORRUPT_ERROR);
  CHECK(pc.record().Find({.op = Op::kWrite, .name = volume.name()}).empty());
  CHECK(volume.ReadImage(file[0].offset, file[0].length) == copies);
  CHECK(FilesOf(volume) == files);
}

// As on a system whose NTFS does not answer, or one that keeps its table's file closed to programs:
// the table's own checks stand alone.
TEST_CASE_FIXTURE(MftFixture,
                  "a file system that does not tell where its table lies leaves the wipe to the "
                  "table's own checks") {
  SUBCASE("nor its place") {
    pc.faults().Fail({.op = Op::kControl, .code = FSCTL_GET_NTFS_VOLUME_DATA},
                     STATUS_INVALID_DEVICE_REQUEST);
  }
  SUBCASE("nor its runs, for its file cannot be opened") {
    pc.faults().Fail({.op = Op::kOpen, .name = L"\\$MFT"}, STATUS_ACCESS_DENIED);
  }
  SUBCASE("nor its runs, for they are not told") {
    pc.faults().Fail({.op = Op::kControl, .code = FSCTL_GET_RETRIEVAL_POINTERS, .name = L"\\$MFT"},
                     STATUS_INVALID_DEVICE_REQUEST);
  }
  CHECK(job.WipeRecords(volume) == kOk);
  CHECK(CountInImage(volume, secrets) == 0);
  CHECK(FilesOf(volume) == before);
}

// Read again when the file system tells another length than before. Grown after the last look at
// its length, the table is taken as it was read, and only the runs that were read are compared.
TEST_CASE_FIXTURE(MftFixture, "a table that the file system grows while it is read is read again") {
  Match when{.op = Op::kControl, .code = FSCTL_GET_NTFS_VOLUME_DATA, .nth = 2};
  bool is_read_again = true;
  SUBCASE("before its length is told again") {}
  SUBCASE("in two runs, before its runs are told") {
    when = {.op = Op::kOpen, .name = L"\\$MFT", .nth = 1};
    is_read_again = false;
    volume.FragmentMft(2);
  }
  const uint64_t length = volume.State(L"$MFT").length;
  const Fault& growth = pc.faults().Before(when, [&](const Call&) {
    for (int file = 1; volume.State(L"$MFT").length == length; ++file) {
      volume.WriteFile(L"grown\\" + std::to_wstring(file), "takes a record");
    }
    return STATUS_SUCCESS;
  });
  CHECK(EnumFreeMFTRecords(job.context, volume.name().c_str(), Job::Listen, &job) == kOk);
  CHECK(growth.hits() == 1);
  const uint64_t grown = volume.State(L"$MFT").length;
  CHECK(grown > length);
  CHECK(job.context.items_total == (is_read_again ? grown : length) / kRecordSize);
}
