/*
 * Clears one disk of a spanned volume, then checks that the wipe hit that disk's own extent and
 * that the other disk's simple volumes survive.
 */
#include "tests/machine/system/pauses.h"
#include "tests/sdk/dyndisk/vds/fixture.h"

namespace test {
namespace {

TEST_CASE("clearing: a dynamic disk loses its volumes and is dynamic again") {
  ThreeDisks m;
  m.pc.Equipment<machine::Pauses>();
  m.AddVolume(machine::Layout::kSimple, {&m.a}, 16 * kM);
  const machine::DynamicVolume& kept = m.AddVolume(machine::Layout::kSimple, {&m.a}, 8 * kM);
  m.AddVolume(machine::Layout::kSpanned, {&m.a, &m.b});
  // Where the spanned volume begins on its other disk, this one holds nothing of it.
  const machine::Range elsewhere{m.Newest().extents.front().offset, kM};
  // The volume starts at 1 MiB on b, but on a at 1 + 16 + 8 = 25 MiB, which is past b's extent of
  // 8 MiB.
  const machine::Range own{m.Newest().extents.back().offset, 64 * base::kKiB};
  m.b.device->PlantInImage(own);
  const machine::Secret secret = m.b.device->PlantInImage(elsewhere);
  m.Refresh();

  CHECK(m.lib.ClearDrive(m.Drive(m.b), false) == STATUS_SUCCESS);

  CHECK(m.b.dynamic);
  CHECK(m.Drive(m.b)->kind == storage::DriveKind::kDynamic);
  CHECK(m.Drive(m.b)->volumes.empty());
  // Losing one extent takes the spanned volume from a too, which leaves the two simple ones.
  CHECK(m.Drive(m.a)->volumes.size() == 2);
  CHECK(m.Volume(kept) != nullptr);
  CHECK(m.b.device->IsFilledWith(0, own));
  CHECK(m.b.device->ImageHolds(secret, {elsewhere.offset, own.length}));
}

}  // namespace
}  // namespace test
