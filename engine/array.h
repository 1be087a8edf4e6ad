#pragma once

#include <cstdint>
#include <vector>

#include "base/lock.h"

namespace kvsdk {

// A growable array of pointers that threads may share: every operation takes its lock. What an
// operation hands out is no longer protected. Growing throws std::bad_alloc when memory is short.
class array {
 public:
  using Element = void*;
  using ReleaseFunction = void (*)(Element element);
  // Receives the addresses of two elements, as for qsort.
  using Comparator = int (*)(const void* a, const void* b);

  // As an index: the last element, or for Insert the place behind it.
  static constexpr int32_t kEnd = -1;
  static constexpr int32_t kNotFound = -1;
  // What RemoveAt gives when there was nothing to remove.
  static inline const Element kNoElement = reinterpret_cast<Element>(-1);

  static int Ascending(const void* a, const void* b);
  static int Descending(const void* a, const void* b);
  // For elements that point to UTF-16 texts; case is ignored.
  static int TextAscending(const void* a, const void* b);
  static int TextDescending(const void* a, const void* b);

  // `release` is called with each element that is removed, by the destructor too.
  explicit array(ReleaseFunction release = nullptr) : release_(release) {}
  array(const array&) = delete;
  array& operator=(const array&) = delete;
  virtual ~array();

  int32_t count() const;
  int32_t capacity() const;

  // Doubles or halves the capacity until it suits `count` elements. Never drops one.
  void Reserve(int32_t count);

  // False when the index lies beyond the count.
  bool Insert(Element element, int32_t index = kEnd);
  array& Append(Element element);
  array& AppendAll(const array& other);
  array& Assign(const array& other);

  Element RemoveAt(int32_t index = kEnd);
  void RemoveAll();
  // Keeps the first base + offset elements.
  void Truncate(int32_t base, int32_t offset);
  // Does nothing unless both indexes exist.
  void Move(int32_t from, int32_t to);

  // Null when there is no such element.
  Element GetAt(int32_t index) const;
  // Grows the array to hold the index. Null for a negative index that names no element.
  Element* ElementAt(int32_t index);
  bool SetAt(Element element, int32_t index);

  int32_t Find(const void* element) const;
  bool Sort(Comparator comparator);
  bool Equals(const array& other) const;

 private:
  std::vector<Element> Snapshot() const;
  bool Holds(int32_t index) const { return index >= 0 && index < count_; }
  Element Take(int32_t index);

  int32_t count_ = 0;
  std::vector<Element> slots_;
  ReleaseFunction release_;
  mutable base::CriticalSection lock_;
};

}  // namespace kvsdk
