#include "engine/array.h"

#include "base/thread.h"
#include "tests/engine/rig.h"

namespace {

using Numbers = std::vector<uintptr_t>;

void* Element(uintptr_t number) { return reinterpret_cast<void*>(number); }

Numbers Contents(const kvsdk::array& array) {
  Numbers numbers;
  for (int32_t index = 0; index < array.count(); ++index) {
    numbers.push_back(reinterpret_cast<uintptr_t>(array.GetAt(index)));
  }
  return numbers;
}

Numbers released;
void Release(void* element) { released.push_back(reinterpret_cast<uintptr_t>(element)); }

}  // namespace

TEST_CASE("array: inserting, moving and removing, with a release for each removal only") {
  released.clear();
  {
    kvsdk::array array{Release};
    CHECK(array.RemoveAt(kvsdk::array::kEnd) == kvsdk::array::kNoElement);
    array.Append(Element(2)).Append(Element(3));
    CHECK(array.Insert(Element(1), 0));
    CHECK(array.Insert(Element(4), 3));
    CHECK_FALSE(array.Insert(Element(9), 5));
    CHECK_FALSE(array.Insert(Element(9), -2));
    array.Move(0, 2);
    array.Move(0, 4);
    CHECK(Contents(array) == Numbers{2, 3, 1, 4});
    CHECK(array.Find(Element(1)) == 2);
    CHECK(array.Find(Element(9)) == kvsdk::array::kNotFound);
    CHECK(array.GetAt(4) == nullptr);

    CHECK(array.RemoveAt(1) == Element(3));
    array.Truncate(1, 1);
    CHECK(Contents(array) == Numbers{2, 1});
  }
  CHECK(released == Numbers{3, 4, 1, 2});
}

TEST_CASE("array: the capacity follows the count") {
  kvsdk::array array;
  for (uintptr_t number = 0; number < 3; ++number) array.Append(Element(number));
  CHECK(array.capacity() == 4);
  array.Truncate(0, 1);
  CHECK(array.capacity() == 2);
  array.RemoveAll();
  CHECK(array.capacity() == 0);

  CHECK(array.SetAt(Element(7), 5));
  array.Reserve(0);
  CHECK(Contents(array) == Numbers{0, 0, 0, 0, 0, 7});
}

TEST_CASE("array: copying, comparing and sorting") {
  kvsdk::array array;
  array.Append(Element(1)).Append(Element(0x80000000)).AppendAll(array).Assign(array);
  kvsdk::array copy;
  CHECK(copy.Append(Element(5)).Assign(array).Equals(array));
  copy.Sort(kvsdk::array::Descending);
  CHECK(Contents(copy) == Numbers{0x80000000, 0x80000000, 1, 1});
  CHECK_FALSE(copy.Equals(array));

  test::Targets texts{L"b", L"C", L"a"};
  texts.Sort(kvsdk::array::TextAscending);
  CHECK(std::wstring{engine::TextAt(texts, 0)} + engine::TextAt(texts, 2) == L"aC");
}

TEST_CASE("array: threads that append at once lose nothing") {
  kvsdk::array array;
  {
    std::vector<base::Thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) array.Append(Element(1));
      });
    }
  }
  CHECK(Contents(array) == Numbers(8000, 1));
}
