#include "sdk/foundation/garbage_collector.h"
#include "sdk/storage/library/model_merge.h"
#include "sdk/storage/model/volume.h"
#include "tests/support/scarce_memory.h"
#include "tests/support/test.h"

namespace storage {
namespace {

TEST_CASE("a merge deletes no vanished volume, wherever it runs out of memory") {
  bool ran_out = true;
  for (int allocations = 0; ran_out; ++allocations) {
    CAPTURE(allocations);
    DriveList drives;
    VolumeList volumes{std::make_shared<CVolume>()};
    CDrive& drive = *drives.emplace_back(std::make_unique<CDrive>());
    volumes[0]->AddExtent(drive.AddRegion(0, 1, RegionFlag::kPartition));
    const std::weak_ptr<CVolume> volume = volumes[0];

    bool merged = false;
    try {
      const test::ScarceMemory memory{allocations};
      MergeStorageModel(drives, volumes, {}, {});
      merged = true;
      ran_out = memory.RanOut();
    } catch (const std::bad_alloc&) {
    }

    REQUIRE_FALSE(volume.expired());
    CHECK(volumes.empty() == merged);
    CHECK(volume.lock()->extents.empty() == merged);
    basement::CGarbageCollector::Instance().DeleteAll();
  }
}

}  // namespace
}  // namespace storage
