#include <atomic>
#include <cstdlib>
#include <new>

#include "base/scope_exit.h"
#include "sdk/reports/parameter.h"
#include "tests/support/test.h"

namespace {

// What `new` may still give out on the thread that is kept short, and what that has not given back.
std::atomic<DWORD> short_thread = 0;
int allowance = 0;
int outstanding = 0;

bool IsKeptShort() { return short_thread == GetCurrentThreadId(); }

}  // namespace

[[gnu::noinline]] void* operator new(size_t size) {
  if (IsKeptShort()) {
    if (allowance-- <= 0) throw std::bad_alloc();
    ++outstanding;
  }
  if (void* const memory = std::malloc(size)) return memory;
  throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept {
  if (memory && IsKeptShort()) --outstanding;
  std::free(memory);
}

void operator delete(void* memory, size_t) noexcept { operator delete(memory); }

namespace script {
namespace {

bool CanBeCopied(const CScriptParameter& parameter, int allocations) {
  allowance = allocations;
  short_thread = GetCurrentThreadId();
  const base::ScopeExit plenty{[] { short_thread = 0; }};
  try {
    return CScriptParameter{parameter}.HasChildren();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

TEST_CASE("a copy of a tree that runs out of memory frees each of its parts once") {
  CScriptParameter root{L"root", 0};
  for (int i = 0; i < 3; ++i) {
    CScriptParameter& child = CScriptParameter::AssignWithParent({L"child", i}, root);
    CScriptParameter::AssignWithParent({L"grandchild", i}, child);
  }
  int allocations = 0;
  for (; !CanBeCopied(root, allocations); ++allocations) REQUIRE(outstanding == 0);
  CHECK(allocations > 0);
}

}  // namespace
}  // namespace script
