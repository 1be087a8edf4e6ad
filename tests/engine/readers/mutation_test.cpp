// Damaged structures may give any error, but no crash and no hang.
#include <random>

#include "engine/fat/list_tree.h"
#include "engine/io/open.h"
#include "tests/engine/free_space/fixture.h"
#include "tests/engine/readers/mft_extension.h"

using namespace test;

namespace {

constexpr int kRoundsPerRange = 100;

// Runs `work` on the volume with a few bytes of a range changed, again and again. Most of a
// structure is zeros that nothing reads, so the changes fall on or next to other bytes.
//
// Without writes each round finds the image unchanged. A step that writes only under the lock,
// as that of unused FAT entries, is given it, and dismounts the volume before it lets it go; the
// others are refused it, so that the mounted file system stays as it was.
enum class Locks { kRefused, kGranted };

void Mutate(Machine& pc, Volume& volume, const std::vector<Range>& ranges,
            const std::function<Result()>& work, Locks locks = Locks::kRefused) {
  pc.faults().Fail({Op::kWrite});
  if (locks == Locks::kRefused) pc.faults().Fail({Op::kControl, FSCTL_LOCK_VOLUME});
  std::mt19937 random{6};
  std::map<Result, int> results;
  for (const Range& range : ranges) {
    const base::Bytes original = volume.ReadImage(range.offset, range.length);
    std::vector<size_t> places;
    for (size_t i = 0; i + 4 < original.size(); ++i) {
      if (original[i] != 0) places.push_back(i);
    }
    for (int round = 0; round < kRoundsPerRange; ++round) {
      base::Bytes mutated = original;
      for (int change = 0; change <= round % 3; ++change) {
        const uint8_t values[] = {0, 0x80, 0xFF, static_cast<uint8_t>(random() % 16),
                                  static_cast<uint8_t>(random())};
        const size_t place = places[random() % places.size()];
        mutated[place + random() % 4] = values[random() % std::size(values)];
      }
      volume.WriteImage(range.offset, mutated);
      ++results[work()];
      pc.record().Clear();
    }
    volume.WriteImage(range.offset, original);
  }
  CHECK_MESSAGE(results[kOpenFailed] > 0, "no change was noticed");
  CHECK_MESSAGE(results[kFailed] > 0, "no round got as far as a write");
}

}  // namespace

TEST_CASE("mutations of an NTFS volume") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kNtfs);
  const Secret secret = volume.PlantInDeletedFile(300);
  const uint64_t mft = volume.RangesOf(L"$MFT").at(0).offset;
  const uint64_t record = base::RoundDown(volume.FindInImage(AsBytes(secret.marker())).at(0), 1024);
  Mutate(pc, volume, {{11, 0x40}, {mft, 56}, {mft + 256, 256}, {record, 64}}, [&] {
    Job job;
    EnumFreeMFTRecords(job.context, volume.name().c_str(), nullptr, nullptr);
    return job.WipeRecords(volume, /*force=*/true);
  });
}

TEST_CASE("mutations of an MFT whose runs go on in another record") {
  Machine pc;
  Volume& volume = pc.AddVolume({.format = Format::kNtfs, .cluster_size = 512});
  volume.FragmentMft(250);
  volume.PlantInDeletedFile(300);
  const Extension extension = FindMftExtension(volume);
  Mutate(pc, volume, {{base::RoundDown(extension.list_entry, 512), 512}, {extension.record, 512}},
         [&] {
           Job job;
           return job.WipeRecords(volume, /*force=*/true);
         });
}

TEST_CASE("mutations of FAT volumes") {
  for (const Format format : {Format::kFat12, Format::kFat16, Format::kFat32}) {
    Machine pc;
    Volume& volume = pc.AddVolume(format);
    for (const wchar_t letter : std::wstring_view{L"abcdefgh"}) {
      volume.WriteFile(std::wstring{L"FOLDER\\INNER\\a long name "} + letter, base::Bytes(700));
    }
    volume.PlantInDeletedFile(100, L"FOLDER");
    const std::vector<Range> ranges{{0, 56},
                                    {FirstFatOf(volume), 128},
                                    {EntryOf(volume, "FOLDER     "), 36},
                                    volume.RangesOf(L"FOLDER").at(0),
                                    volume.RangesOf(L"FOLDER\\INNER").at(0)};
    Mutate(
        pc, volume, ranges,
        [&] {
          {
            // Closed again before the wipe, which must have the volume to itself for its lock.
            base::UniqueHandle handle;
            REQUIRE(OpenVolume(&handle, volume.name()) == STATUS_SUCCESS);
            CFatVolume fat{handle.get(), 512, 0};
            const auto link = [](void*, CFsObject*, CFsObject*, uint32_t, uint32_t) {
              return ListAnswer::kLink;
            };
            ListFatTree(fat, link, nullptr);
          }
          return Job{}.WipeEntries(volume, /*force=*/true);
        },
        Locks::kGranted);
  }
}
