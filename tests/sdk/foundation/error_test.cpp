/*
 * Checks the process-wide record of the last error, in its text form, when frozen and under
 * concurrent writers, and the building and rebuilding of a singleton. The tests of the record
 * start from FreshTrace, because an error left by an earlier test would otherwise still be there.
 */
#include <algorithm>
#include <atomic>

#include "base/thread.h"
#include "sdk/foundation/error_information.h"
#include "sdk/foundation/singleton.h"
#include "tests/sdk/foundation/helpers.h"

namespace basement {
namespace {

CErrorInformation& LastError() { return CErrorInformation::Instance(); }

TEST_CASE_FIXTURE(test::FreshTrace, "the last error as record and as text") {
  CUString text;
  CHECK_FALSE(LastError().HasError());
  CHECK(LastError().GetErrorText(&text) == L"c0000001.ffffffff.ffffffff.ffffffff");

  constexpr ErrorSource kErrors{ModuleId::kStorage, 4};
  CHECK(kErrors.Check(STATUS_PENDING) == STATUS_PENDING);
  CHECK_FALSE(LastError().HasError());
  // The record keeps the line of this call, which the check below names as __LINE__ - 1. The two
  // lines must stay next to each other.
  CHECK(kErrors.Check(STATUS_DISK_FULL) == STATUS_DISK_FULL);
  CHECK(LastError().GetRecord() == ErrorInformation{STATUS_DISK_FULL, 5, 4, __LINE__ - 1, 101});

  // The second part packs module and source into one number, 5 and 0004. Parts that the text lacks
  // become -1.
  LastError().SetErrorFromText(L"c000000d.50004");
  CHECK(LastError().GetRecord() == ErrorInformation{STATUS_INVALID_PARAMETER, 5, 4, -1, -1});

  LastError().SetErrorUnsuccessful(5, 1, 4954, 106);
  wchar_t buffer[23] = L"untouched";
  // The text has 22 characters. A room of 22 lacks the terminator, so the call fails and asks for
  // 23; on success the length is 22, without it.
  uint32_t length = 22;
  CHECK_FALSE(LastError().GetErrorTextBuffer(buffer, &length));
  CHECK(length == 23);
  CHECK(LastError().GetErrorTextBuffer(buffer, &length));
  CHECK(length == 22);
  CHECK(buffer == std::wstring{L"c0000001.50001.135a.6a"});
}

TEST_CASE_FIXTURE(test::FreshTrace, "a frozen record stays, but later errors are still traced") {
  test::Service service;
  REQUIRE(service.OpenLogFile(L"frozen.log") == STATUS_SUCCESS);
  LastError().SetError(STATUS_DISK_FULL, 1, 2, 3, 4);
  LastError().Freeze();
  LastError().SetError(STATUS_DISK_FULL, 5, 6, 7, 8);
  CHECK(service.GetErrorCode() == 4);
  CHECK(test::ReadLog("frozen.log").back() == L"[time]     * error: c000007f.50006.7.8");

  LastError().Reset();
  LastError().SetError(STATUS_DISK_FULL, 5, 6, 7, 8);
  CHECK(service.GetErrorCode() == 8);
}

TEST_CASE_FIXTURE(test::FreshTrace, "the error record is never seen half written") {
  test::Channel().GetPublisher().Shutdown();  // so that nothing slows the writers down
  LastError().SetError(0, 0, 0, 0, 0);
  std::atomic<int> writers = 2;
  const auto write = [&](uint16_t n) {
    for (int i = 0; i < 20'000; ++i) LastError().SetError(n, n, n, n, n);
    --writers;
  };
  const base::Thread first{[&] { write(1); }};
  const base::Thread second{[&] { write(2); }};
  while (writers > 0) {
    const ErrorInformation record = LastError().GetRecord();
    const uint16_t n = record.module;
    // Every write uses one number for all fields, so a record with two different numbers would be
    // a mixture of two writes.
    REQUIRE(record == ErrorInformation{n, n, n, n, n});
  }
}

struct Counted {
  Counted() {
    // Holds the construction open until all four threads have asked, so that they really compete.
    // The count stays at 4, so the later rebuild does not wait.
    ++built;
    while (asking < kThreads) SwitchToThread();
  }
  ~Counted() { ++destroyed; }

  static constexpr int kThreads = 4;
  static inline std::atomic<int> asking, built, destroyed;
};

TEST_CASE("a singleton is built once by many threads, and again in place after its end") {
  Counted* seen[Counted::kThreads] = {};
  {
    std::vector<base::Thread> threads;
    for (Counted*& instance : seen) {
      threads.emplace_back([&instance] {
        ++Counted::asking;
        instance = &Singleton<Counted>::Instance();
      });
    }
  }
  CHECK(Counted::built == 1);
  CHECK(std::ranges::count(seen, seen[0]) == Counted::kThreads);

  Singleton<Counted>::Destroy();
  // A second Destroy finds nothing to end, and the destructor has run only once.
  Singleton<Counted>::Destroy();
  CHECK(Counted::destroyed == 1);
  CHECK(&Singleton<Counted>::Instance() == seen[0]);
  CHECK(Counted::built == 2);
}

}  // namespace
}  // namespace basement
