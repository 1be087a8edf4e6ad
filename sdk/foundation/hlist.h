#pragma once

#include <cstdint>
#include <memory>

#include "base/ordered_index.h"

namespace basement {

// The base of an element of an HList. Its key is the element's address.
template <typename Element>
struct HListNode : base::ChainLinks<Element> {
  HListNode() = default;
  HListNode(const HListNode&) = delete;
  HListNode& operator=(const HListNode&) = delete;
};

enum class HListOrder { kAscending, kDescending };
enum class HListOwnership { kBorrowed, kOwned };

// Objects in the order of their addresses, each at most once. An owning list deletes those that are
// still in it when it is destroyed.
template <typename Element>
class HList {
 public:
  using Key = uintptr_t;

  HList(HListOrder order, HListOwnership ownership)
      : index_(Compare{order}), ownership_(ownership) {}
  ~HList() {
    while (size() > 0) RemoveFirst(ownership_ == HListOwnership::kOwned);
  }

  static Key KeyOf(const Element& element) { return reinterpret_cast<Key>(&element); }

  size_t size() const { return index_.size(); }
  Element* First() const { return index_.First(); }
  Element* Find(Key key) const { return index_.FindEqual(key); }

  // The element that follows the key, whether or not the key is still in the list.
  Element* After(Key key) const {
    const Element* const floor = index_.FindFloor(key);
    return floor ? index_.Next(*floor) : First();
  }

  void Insert(Element& element) {
    if (!Find(KeyOf(element))) index_.Insert(element);
  }

  bool Remove(Element& element) { return index_.Remove(element); }

  // Null when the list is empty or the element was deleted.
  Element* RemoveFirst(bool delete_it) {
    std::unique_ptr<Element> first{index_.PopFirst()};
    return delete_it ? nullptr : first.release();
  }

 private:
  struct Compare {
    int operator()(const Element& element, Key key) const {
      if (KeyOf(element) == key) return 0;
      return (KeyOf(element) < key) == (order == HListOrder::kAscending) ? -1 : 1;
    }
    int operator()(const Element& a, const Element& b) const { return (*this)(a, KeyOf(b)); }

    HListOrder order;
  };

  base::OrderedIndex<Element, Compare> index_;
  HListOwnership ownership_;
};

}  // namespace basement
