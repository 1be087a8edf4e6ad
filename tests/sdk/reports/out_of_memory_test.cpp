/*
 * Copies a small parameter tree with an ever larger allowance of allocations, until a copy
 * succeeds, and checks that each failed copy gives all its memory back.
 */
#include <optional>

#include "sdk/reports/parameter.h"
#include "tests/support/scarce_memory.h"
#include "tests/support/test.h"

namespace script {
namespace {

// Nothing when the copy succeeds; else what the attempt has not given back.
std::optional<int> LeftByFailedCopy(const CScriptParameter& parameter, int allocations) {
  const test::ScarceMemory memory{allocations};
  try {
    if (CScriptParameter{parameter}.HasChildren()) return std::nullopt;
  } catch (const std::bad_alloc&) {
  }
  return memory.outstanding();
}

TEST_CASE("a copy of a tree that runs out of memory frees each of its parts once") {
  CScriptParameter root{L"root", 0};
  for (int i = 0; i < 3; ++i) {
    CScriptParameter& child = CScriptParameter::AssignWithParent({L"child", i}, root);
    CScriptParameter::AssignWithParent({L"grandchild", i}, child);
  }
  int allocations = 0;
  // Allowances of 0, 1, 2 and so on make the copy fail at a later allocation each time.
  for (; const auto left = LeftByFailedCopy(root, allocations); ++allocations) REQUIRE(*left == 0);
  // Zero would mean that no copy had failed and nothing was tested.
  CHECK(allocations > 0);
}

}  // namespace
}  // namespace script
