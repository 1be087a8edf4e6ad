#include "base/ordered_index.h"

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/test.h"

namespace {

struct Item : base::ChainLinks<Item> {
  int key = 0;
};

struct ByKey {
  int operator()(const Item& item, int key) const { return item.key - key; }
  int operator()(const Item& item, const Item& other) const { return item.key - other.key; }
};

using Index = base::OrderedIndex<Item, ByKey>;
using Model = std::vector<Item*>;

Model Chain(const Index& index) {
  Model chain;
  for (Item* item = index.First(); item; item = Index::Next(*item)) chain.push_back(item);
  return chain;
}

bool SearchesAgree(const Index& index, const Model& model, int key) {
  const auto [low, high] = std::ranges::equal_range(model, key, {}, &Item::key);
  return index.FindFloor(key) == (high == model.begin() ? nullptr : high[-1]) &&
         index.FindCeiling(key) == (low == model.end() ? nullptr : *low) &&
         index.FindEqual(key) == (low == high ? nullptr : *low);
}

}  // namespace

TEST_CASE("the ordered index agrees with a sorted vector while it grows and shrinks") {
  constexpr int kKeys = 700;
  std::mt19937 random{1};
  std::vector<Item> items(4000);
  Index index;
  Model model;

  for (const unsigned percent_wanted : {95u, 5u, 70u, 0u, 50u}) {
    for (int step = 0; step < 20000; ++step) {
      Item& item = items[random() % items.size()];
      const auto equals = std::ranges::equal_range(model, item.key, {}, &Item::key);
      const auto place = std::ranges::find(equals, &item);
      const bool present = place != equals.end();
      REQUIRE(index.Contains(item) == present);
      if (random() % 100 >= percent_wanted) {
        REQUIRE(index.Remove(item) == present);
        if (present) model.erase(place);
      } else if (!present) {
        item.key = random() % kKeys;
        index.Insert(item);
        model.insert(std::ranges::upper_bound(model, item.key, {}, &Item::key), &item);
      }
      REQUIRE(SearchesAgree(index, model, static_cast<int>(random() % (kKeys + 2)) - 1));
    }
    REQUIRE(Chain(index) == model);
    CHECK(index.Depth() <= 6);
  }
  for (Item* expected : model) REQUIRE(index.PopFirst() == expected);
  CHECK(index.Depth() == 0);
}
