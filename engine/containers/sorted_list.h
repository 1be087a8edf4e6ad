#pragma once

#include <cstdint>
#include <memory>

#include "base/ordered_index.h"
#include "engine/containers/pools.h"

namespace engine {

// An element stands for the keys from FirstKey() up to EndKey(). Its place in the order must not
// change while it is in a list.
class CListElement : public base::ChainLinks<CListElement> {
 public:
  CListElement() = default;
  CListElement(const CListElement&) = delete;
  CListElement& operator=(const CListElement&) = delete;
  virtual ~CListElement() = default;

  virtual int Compare(const CListElement& other) const {
    return (FirstKey() > other.FirstKey()) - (FirstKey() < other.FirstKey());
  }
  virtual int64_t FirstKey() const = 0;
  virtual int64_t EndKey() const { return FirstKey() + 1; }
};

// An element that is nothing but a key, to search with.
class CListKey final : public CListElement {
 public:
  explicit CListKey(int64_t key) : key_(key) {}
  int64_t FirstKey() const override { return key_; }

 private:
  int64_t key_;
};

struct CompareListElements {
  int operator()(const CListElement& element, const CListElement& key) const {
    return element.Compare(key);
  }
};

// Elements in key order; equal ones stay in the order in which they came.
class CSortedList
    : public base::OrderedIndex<CListElement, CompareListElements, IndexNodeAllocator<std::byte>> {
 public:
  // A list that owns its elements destroys those that it still holds in the end.
  explicit CSortedList(bool owns_elements = false) : owns_elements_(owns_elements) {}
  ~CSortedList() {
    if (owns_elements_) Clear(true);
  }

  void Clear(bool destroy) {
    while (CListElement* const element = PopFirst()) {
      if (destroy) std::default_delete<CListElement>{}(element);
    }
  }

 private:
  bool owns_elements_;
};

}  // namespace engine
