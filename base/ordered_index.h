// An ordered, doubly linked chain of elements under a multi-level index: positioning takes about
// log n comparisons, while inserting and removing stay local.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace base {

// The base of an element. An element is in at most one chain at a time.
template <typename Element>
struct ChainLinks {
  Element* previous = nullptr;
  Element* next = nullptr;
};

// `Compare` takes (element, key) and answers negative, 0 or positive; an element must serve as a
// key too. The index does not own its elements, and it is not locked.
template <typename Element, typename Compare, typename Allocator = std::allocator<std::byte>>
class OrderedIndex {
 public:
  explicit OrderedIndex(Compare compare = {}) : compare_(std::move(compare)) {}
  OrderedIndex(const OrderedIndex&) = delete;
  OrderedIndex& operator=(const OrderedIndex&) = delete;
  ~OrderedIndex() { DropNodes(); }

  size_t size() const { return size_; }
  Element* First() const { return root_ ? root_->first : nullptr; }
  static Element* Next(const Element& element) { return Links(element).next; }

  // The number of index levels above the elements.
  size_t Depth() const {
    size_t depth = 0;
    for (const Node* node = root_; node; node = node->child) ++depth;
    return depth;
  }

  // Links the element behind all that are not greater. When it throws, the element is not linked.
  void Insert(Element& element) {
    if (!root_) root_ = NewNode();
    const auto not_greater = [&](const Element& other) { return compare_(other, element) <= 0; };
    Position at = Last(not_greater);
    if (at.leaf->count + 1 >= kLeafLimits.split) {
      Split(*at.leaf);
      at = Last(not_greater);
    }
    Element* const next = at.element ? Next(*at.element) : First();
    Links(element) = {at.element, next};
    if (next) Links(*next).previous = &element;
    if (at.element) {
      Links(*at.element).next = &element;
    } else {
      SetFirst(*at.leaf, &element);
    }
    ++at.leaf->count;
    ++size_;
  }

  // Unlinks this very element. False when it is not in the chain.
  bool Remove(Element& element) {
    Node* const leaf = LeafOf(element);
    if (!leaf) return false;
    const auto [previous, next] = std::exchange(Links(element), {});
    if (previous) Links(*previous).next = next;
    if (next) Links(*next).previous = previous;
    if (leaf->first == &element) SetFirst(*leaf, next);
    --leaf->count;
    if (--size_ == 0) {
      DropNodes();
    } else {
      MergeIfSmall(*leaf);
    }
    return true;
  }

  Element* PopFirst() {
    Element* const first = First();
    if (first) Remove(*first);
    return first;
  }

  bool Contains(const Element& element) const { return LeafOf(element) != nullptr; }

  // The last element that is not greater than the key.
  template <typename Key>
  Element* FindFloor(const Key& key) const {
    return Last([&](const Element& other) { return compare_(other, key) <= 0; }).element;
  }

  // The first element that is not less than the key.
  template <typename Key>
  Element* FindCeiling(const Key& key) const {
    const Element* const before = LastBelow(key).element;
    return before ? Next(*before) : First();
  }

  // The first element that equals the key.
  template <typename Key>
  Element* FindEqual(const Key& key) const {
    Element* const ceiling = FindCeiling(key);
    return ceiling && compare_(*ceiling, key) == 0 ? ceiling : nullptr;
  }

 private:
  // A leaf covers `count` consecutive elements, any other node `count` consecutive nodes of the
  // level below. The nodes of one level form one chain across parents.
  struct Node {
    Node* previous = nullptr;
    Node* next = nullptr;
    size_t count = 0;
    Node* parent = nullptr;
    Node* child = nullptr;
    Element* first = nullptr;
  };
  using NodeAllocator = typename std::allocator_traits<Allocator>::template rebind_alloc<Node>;

  struct Position {
    Node* leaf;
    Element* element;
  };

  struct Limits {
    size_t split;
    size_t merge;
  };
  static constexpr Limits kLeafLimits{.split = 30, .merge = 10};
  static constexpr Limits kUpperLimits{.split = 8, .merge = 3};

  static ChainLinks<Element>& Links(Element& element) { return element; }
  static const ChainLinks<Element>& Links(const Element& element) { return element; }

  // The last element of the leading run for which `before` holds, with its leaf. Without one, no
  // element and the first leaf.
  template <typename Predicate>
  Position Last(Predicate before) const {
    Node* node = root_;
    if (!node) return {};
    while (node->child) {
      node = node->child;
      while (node->next && before(*node->next->first)) node = node->next;
    }
    Element* last = nullptr;
    for (Element* element = node->first; element && before(*element); element = Next(*element)) {
      last = element;
    }
    return {node, last};
  }

  template <typename Key>
  Position LastBelow(const Key& key) const {
    return Last([&](const Element& other) { return compare_(other, key) < 0; });
  }

  Node* LeafOf(const Element& wanted) const {
    auto [leaf, before] = LastBelow(wanted);
    for (const Element* element = before ? Next(*before) : First();
         element && compare_(*element, wanted) == 0; element = Next(*element)) {
      if (leaf->next && leaf->next->first == element) leaf = leaf->next;
      if (element == &wanted) return leaf;
    }
    return nullptr;
  }

  static void SetFirst(Node& leaf, Element* element) {
    Node* node = &leaf;
    node->first = element;
    for (; node->parent && node->parent->child == node; node = node->parent) {
      node->parent->first = element;
    }
  }

  static void Adopt(Node& parent, Node* child, size_t count) {
    for (; count > 0; --count, child = child->next) child->parent = &parent;
  }

  // Makes room in the parent first, so that the index is whole wherever an allocation fails.
  void Split(Node& node) {
    if (!node.parent) {
      root_ = node.parent = NewNode();
      *root_ = {.count = 1, .child = &node, .first = node.first};
    } else if (node.parent->count + 1 >= kUpperLimits.split) {
      Split(*node.parent);
    }
    Node& half = *NewNode();
    half = {&node, node.next, node.count / 2, node.parent, node.child, node.first};
    node.count -= half.count;
    if (node.child) {
      for (size_t i = 0; i < node.count; ++i) half.child = half.child->next;
      half.first = half.child->first;
      Adopt(half, half.child, half.count);
    } else {
      for (size_t i = 0; i < node.count; ++i) half.first = Next(*half.first);
    }
    if (node.next) node.next->previous = &half;
    node.next = &half;
    ++node.parent->count;
  }

  // Merges with a neighbour under the same parent. A node that grows past its limit this way is
  // split by the next insertion below it.
  void MergeIfSmall(Node& node) {
    Node* const parent = node.parent;
    if (!parent || node.count >= (node.child ? kUpperLimits : kLeafLimits).merge) return;
    if (parent->count > 1) {
      Node& left = parent->child == &node ? node : *node.previous;
      Node& right = *left.next;
      if (right.child) Adopt(left, right.child, right.count);
      left.count += right.count;
      left.next = right.next;
      if (right.next) right.next->previous = &left;
      DeleteNode(&right);
      --parent->count;
    }
    MergeIfSmall(*parent);
    while (root_->child && root_->count == 1) {
      DeleteNode(std::exchange(root_, root_->child));
      root_->parent = nullptr;
    }
  }

  void DropNodes() {
    while (root_) {
      Node* node = std::exchange(root_, root_->child);
      while (node) DeleteNode(std::exchange(node, node->next));
    }
  }

  Node* NewNode() { return std::construct_at(allocator_.allocate(1)); }
  void DeleteNode(Node* node) { allocator_.deallocate(node, 1); }

  [[no_unique_address]] Compare compare_;
  [[no_unique_address]] NodeAllocator allocator_;
  Node* root_ = nullptr;
  size_t size_ = 0;
};

}  // namespace base
