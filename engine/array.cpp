#include "engine/array.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

namespace kvsdk {
namespace {

constexpr size_t kFirstCapacity = 2;

array::Element Load(const void* slot) { return *static_cast<const array::Element*>(slot); }

}  // namespace

int array::Ascending(const void* a, const void* b) {
  const auto left = reinterpret_cast<uintptr_t>(Load(a));
  const auto right = reinterpret_cast<uintptr_t>(Load(b));
  return (left > right) - (left < right);
}

int array::Descending(const void* a, const void* b) { return Ascending(b, a); }

int array::TextAscending(const void* a, const void* b) {
  return _wcsicmp(static_cast<const wchar_t*>(Load(a)), static_cast<const wchar_t*>(Load(b)));
}

int array::TextDescending(const void* a, const void* b) { return TextAscending(b, a); }

array::~array() { RemoveAll(); }

int32_t array::count() const {
  const base::ScopedLock lock{lock_};
  return count_;
}

int32_t array::capacity() const {
  const base::ScopedLock lock{lock_};
  return static_cast<int32_t>(slots_.size());
}

void array::Reserve(int32_t count) {
  const base::ScopedLock lock{lock_};
  const size_t needed = std::max(count, count_);
  size_t capacity = slots_.empty() ? kFirstCapacity : slots_.size();
  if (2 * needed < capacity) {
    while (2 * needed < capacity) capacity /= 2;
  } else {
    while (needed >= capacity) capacity *= 2;
  }
  if (capacity > slots_.max_size()) throw std::bad_alloc();
  slots_.resize(capacity);
  slots_.shrink_to_fit();
}

bool array::Insert(Element element, int32_t index) {
  const base::ScopedLock lock{lock_};
  if (index == kEnd) index = count_;
  if (index < 0 || index > count_) return false;
  Reserve(count_ + 1);
  std::shift_right(slots_.begin() + index, slots_.begin() + ++count_, 1);
  slots_[index] = element;
  return true;
}

array& array::Append(Element element) {
  Insert(element);
  return *this;
}

array& array::AppendAll(const array& other) {
  const std::vector<Element> elements = other.Snapshot();
  const base::ScopedLock lock{lock_};
  for (const Element element : elements) Append(element);
  return *this;
}

array& array::Assign(const array& other) {
  if (&other == this) return *this;
  const std::vector<Element> elements = other.Snapshot();
  const base::ScopedLock lock{lock_};
  RemoveAll();
  for (const Element element : elements) Append(element);
  return *this;
}

array::Element array::RemoveAt(int32_t index) {
  const base::ScopedLock lock{lock_};
  if (index == kEnd) index = count_ - 1;
  if (!Holds(index)) return kNoElement;
  const Element element = Take(index);
  // Only ever shrinks here, so removing cannot run out of memory.
  if (2 * count_ < capacity()) Reserve(count_);
  if (release_) release_(element);
  return element;
}

void array::RemoveAll() {
  const base::ScopedLock lock{lock_};
  while (count_ > 0) RemoveAt(kEnd);
}

void array::Truncate(int32_t base, int32_t offset) {
  const base::ScopedLock lock{lock_};
  while (Holds(base + offset)) RemoveAt(base + offset);
}

void array::Move(int32_t from, int32_t to) {
  const base::ScopedLock lock{lock_};
  if (from == kEnd) from = count_ - 1;
  if (Holds(from) && (to == kEnd || Holds(to))) Insert(Take(from), to);
}

array::Element array::GetAt(int32_t index) const {
  const base::ScopedLock lock{lock_};
  return Holds(index) ? slots_[index] : nullptr;
}

array::Element* array::ElementAt(int32_t index) {
  const base::ScopedLock lock{lock_};
  if (index == kEnd) index = count_ - 1;
  if (index < 0) return nullptr;
  if (index == INT32_MAX) throw std::bad_alloc();
  if (index >= count_) {
    Reserve(index + 1);
    count_ = index + 1;
  }
  return &slots_[index];
}

bool array::SetAt(Element element, int32_t index) {
  const base::ScopedLock lock{lock_};
  Element* const slot = ElementAt(index);
  if (slot) *slot = element;
  return slot != nullptr;
}

int32_t array::Find(const void* element) const {
  const base::ScopedLock lock{lock_};
  for (int32_t index = 0; index < count_; ++index) {
    if (slots_[index] == element) return index;
  }
  return kNotFound;
}

bool array::Sort(Comparator comparator) {
  const base::ScopedLock lock{lock_};
  if (count_ > 1) std::qsort(slots_.data(), count_, sizeof(Element), comparator);
  return true;
}

bool array::Equals(const array& other) const { return Snapshot() == other.Snapshot(); }

// Operations on two arrays work on a copy, so that no thread ever holds two arrays' locks.
std::vector<array::Element> array::Snapshot() const {
  const base::ScopedLock lock{lock_};
  return {slots_.begin(), slots_.begin() + count_};
}

array::Element array::Take(int32_t index) {
  const Element element = slots_[index];
  std::shift_left(slots_.begin() + index, slots_.begin() + count_, 1);
  slots_[--count_] = nullptr;
  return element;
}

}  // namespace kvsdk
