// The check of a FAT volume's chains, which runs under the volume lock: its time should follow the
// folders and links that it walks, and the clusters only as far as they add to them.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/text.h"
#include "bench/table.h"
#include "engine/fat/fat_volume.h"
#include "engine/fat/folder_walk.h"
#include "engine/io/open.h"
#include "tests/machine/machine.h"
#include "tests/support/test.h"

namespace bench {
namespace {

constexpr uint64_t kVolumeSize = 32 * base::kGiB;
constexpr int kFolders = 20;
constexpr int kFilesInFolder = 50;
constexpr uint32_t kLongChain = 65536;  // clusters of the one large file

// A full FAT32 volume of 32 GiB is checked in the best of three, in ms.
double TimeCheck(uint32_t cluster_size) {
  machine::Machine pc;
  machine::Volume& volume = pc.AddVolume(
      {.format = machine::Format::kFat32, .size = kVolumeSize, .cluster_size = cluster_size});
  for (int file = 0; file < kFolders * kFilesInFolder; ++file) {
    volume.WriteFile(base::Format(L"f%d\\file%d.txt", file / kFilesInFolder, file), "small");
  }
  volume.SetLength(L"long.bin", uint64_t{kLongChain} * cluster_size);

  base::UniqueHandle handle;
  REQUIRE(engine::OpenVolume(&handle, volume.name()) == STATUS_SUCCESS);
  engine::CFatVolume fat{handle.get(), 512, 0};
  REQUIRE(fat.mount_status() == STATUS_SUCCESS);
  double best = INFINITY;
  for (int round = 0; round < 3; ++round) {
    best = std::min(best, Milliseconds([&] {
                      CHECK(engine::CheckFatChains(fat, [] { return true; }) == STATUS_SUCCESS);
                    }));
  }
  return best;
}

}  // namespace

TEST_CASE("FAT chain check") {
  const double few = TimeCheck(16 * base::kKiB);  // 2 Mi clusters
  const double many = TimeCheck(512);             // 64 Mi clusters
  PrintRow("FAT chain check, 32 GiB, 2 Mi clusters", few, "ms");
  PrintRow("FAT chain check, 32 GiB, 64 Mi clusters", many, "ms");
  // The same files and links: the clusters cost no more than their bitmap and the table's size.
  PrintRow("FAT chain check, 64 Mi clusters / 2 Mi clusters", many / few, "x", Goal::kAtMost, 2);
}

}  // namespace bench
