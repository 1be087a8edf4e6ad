/*
 * Checks that a bounded queue between an adding thread and a taking one keeps its order and its
 * capacity, and that a waiting adder is released in the end. Both tests let the adder fill the
 * queue while nobody takes, see that it is stuck, and only then start to take or withdraw the
 * takers.
 */
#include <atomic>
#include <vector>

#include "base/event.h"
#include "base/thread.h"
#include "src/dll/jobs/path_queue.h"
#include "tests/support/test.h"

namespace {

constexpr size_t kCapacity = 4;
constexpr int kPaths = 50;

std::wstring PathOf(int number) { return L"\\??\\C:\\f" + std::to_wstring(number); }

}  // namespace

TEST_CASE("path queue: the adder waits while it is full, and every path arrives in order") {
  PathQueue queue{kCapacity};
  std::atomic<int> refused = 0;
  const base::Thread adder{[&] {
    for (int number = 0; number < kPaths; ++number) {
      if (!queue.Add(PathOf(number), [] { return true; })) ++refused;
    }
  }};
  const auto adder_ended = [&](DWORD milliseconds) { return adder.Join(milliseconds); };
  // Nothing is taken until the adder has filled the queue and waits for room.
  while (queue.peak() < kCapacity) Sleep(1);
  // Fifty paths do not fit into four places, so an adder that had ended here would not have
  // waited.
  CHECK_FALSE(adder.Join(50));

  std::vector<std::wstring> taken;
  while (std::optional<std::wstring> path = queue.Take(adder_ended)) taken.push_back(*path);
  CHECK(refused == 0);
  REQUIRE(taken.size() == kPaths);
  for (int number = 0; number < kPaths; ++number) CHECK(taken[number] == PathOf(number));
  CHECK(queue.peak() == kCapacity);
}

TEST_CASE("path queue: an adder that waits gives up as soon as nobody will take") {
  PathQueue queue{kCapacity};
  base::Event takers_gone;
  std::atomic<bool> last_refused = false;
  const base::Thread adder{[&] {
    // One more than fits: the fifth Add has to wait, and its answer is the one that last_refused
    // keeps.
    for (size_t number = 0; number <= kCapacity; ++number) {
      last_refused = !queue.Add(PathOf(number), [&] { return !takers_gone.Wait(0); });
    }
  }};
  while (queue.peak() < kCapacity) Sleep(1);
  CHECK_FALSE(adder.Join(50));
  takers_gone.Set();
  CHECK(adder.Join(10000));
  CHECK(last_refused);
  CHECK(queue.peak() == kCapacity);
}
