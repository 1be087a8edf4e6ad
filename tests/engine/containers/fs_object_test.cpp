#include "engine/containers/fs_object.h"

#include "tests/support/test.h"

using namespace engine;

namespace {

uint32_t PooledBlocks() {
  return shared_pool<kIndexNodeSize>.GetUsed() + shared_pool<kListNodeSize>.GetUsed() +
         shared_pool<kFsObjectSize>.GetUsed();
}

CFsObject& AddChild(CFsObject& parent, std::wstring_view name) {
  auto child = std::make_unique<CFsObject>();
  CFsObject& linked = *child;
  linked.SetName(name);
  parent.LinkChild(std::move(child));
  return linked;
}

}  // namespace

TEST_CASE("extents merge where they touch, but not across a hole") {
  CFsObject file;
  CHECK_FALSE(file.GetTotalClusters());
  file.AddExtent(kHoleLcn, 2);
  file.AddExtent(100, 5);
  file.AddExtent(105, 3);
  CHECK_FALSE(file.IsFragmented());
  file.AddExtent(kHoleLcn, 4);
  file.AddExtent(108, 1);
  file.AddExtent(50, 3);

  CHECK(file.CountExtents() == 4);
  CHECK(file.IsFragmented());
  CHECK(file.CountContiguousStretches() == 2);
  CHECK(file.GetTotalClusters() == 18);
  const CExtent& first = *file.GetRealExtent(0);
  CHECK(first.vcn() == 2);
  CHECK(CFsObject::GetExtentLength(first) == 12);
  CHECK(CFsObject::GetExtentEnd(first) == 108);
  CHECK(CFsObject::GetNextRealExtent(first)->vcn() == 14);

  CHECK(file.MapVcnToLcn(9) == 107);
  CHECK_FALSE(file.MapVcnToLcn(10));
  CHECK(file.MapLcnToVcn(52) == 17);
  CHECK_FALSE(file.MapLcnToVcn(53));
  const std::vector<ExtentPart> parts = file.FindByVcn(8, 8);
  REQUIRE(parts.size() == 3);
  CHECK((parts[0].lcn == 106 && parts[0].clusters == 2));
  CHECK((parts[2].vcn == 15 && parts[2].clusters == 1));
}

TEST_CASE("an ordered list finds the owner of a cluster, and all nodes go back to the pools") {
  CSortedList index;
  CFsObject even;
  CFsObject odd;
  for (int64_t i = 100; i > 0; --i) {
    even.AddExtent(20 * i, 5, &index);
    odd.AddExtent(20 * i + 10, 5);
  }
  odd.IndexExtents(index);
  CHECK(index.size() == 200);
  CHECK(&static_cast<CExtent*>(index.FindFloor(CListKey{1014}))->owner() == &odd);
  CHECK(index.FindCeiling(CListKey{1014})->FirstKey() == 1020);

  odd.ClearExtents(&index);
  CHECK(index.FindEqual(CListKey{1010}) == nullptr);
  even.ClearExtents(&index);
  CHECK(PooledBlocks() == 0);
}

TEST_CASE("paths join the names of a tree, which may be deeper than any path") {
  {
    CFsObject root;
    root.SetName(L"\\");
    CFsObject& folder = AddChild(root, L"folder");
    CFsObject* leaf = &AddChild(folder, L"file");
    CHECK(leaf->GetPath() == L"\\folder\\file");
    CHECK(leaf->GetPath(L"E:\\") == L"E:\\folder\\file");
    CHECK(leaf->GetPath(L"F:", &folder) == L"F:\\file");

    AddChild(root, L"sibling");
    for (int depth = 0; depth < 50000; ++depth) leaf = &AddChild(*leaf, L"x");
    UNICODE_STRING counted;
    std::wstring buffer;
    CHECK_FALSE(leaf->GetPath(counted, buffer));
    REQUIRE(folder.GetPath(counted, buffer));
    CHECK((counted.Length == 14 && counted.MaximumLength == 16));
  }
  CHECK(PooledBlocks() == 0);
}
