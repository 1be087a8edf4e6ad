// The byte stream between the test program and its back end. Compiled for both systems.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace machine::protocol {

// A record with members that own memory lists them: `void Fields(auto&& f) { f(a, b); }`.
template <typename T>
concept Composite = requires(T value) {
  // The generic lambda takes a member list of whatever length and types, so the test is for a
  // usable Fields and not for what it lists.
  value.Fields([](auto&...) {});
};

template <typename T>
concept Sequence = requires(T value) {
  // Strings, vectors and spans pass through the deduced span. Put needs no more than this, while
  // Get also calls resize, so a span can be sent but not received.
  std::span{value.data(), value.size()};
};

template <typename T>
concept Optional = requires(T value) {
  value.has_value();
};

struct Disconnected : std::runtime_error {
  Disconnected() : std::runtime_error("the test machine's back end is gone") {}
};

// Small values are buffered; bulk data goes straight between the pipe and its owner's memory.
class Wire {
 public:
  virtual ~Wire() = default;

  template <typename T>
  void Put(const T& value) {
    // The order of the branches is the format, and Get must test in the same one. Fields is not
    // const, hence the cast; the lambda takes the members as const and only reads them.
    if constexpr (Composite<T>) {
      const_cast<T&>(value).Fields([this](const auto&... fields) { (Put(fields), ...); });
    } else if constexpr (Optional<T>) {
      Put(value.has_value());
      if (value) Put(*value);
    } else if constexpr (!Sequence<T>) {
      // Padding would put indeterminate bytes on the wire, so a record with gaps between its
      // members does not compile here.
      static_assert(std::has_unique_object_representations_v<T>);
      PutBytes(&value, sizeof value);
    } else {
      // The count is of elements, not bytes, and must fit 32 bits: a Name of 3 characters sends 3
      // and then 6 bytes.
      Put(static_cast<uint32_t>(value.size()));
      if constexpr (std::is_trivially_copyable_v<typename T::value_type>) {
        PutBytes(value.data(), value.size() * sizeof(typename T::value_type));
      } else {
        for (const auto& element : value) Put(element);
      }
    }
  }

  template <typename T>
  T Get() {
    T value{};
    if constexpr (Composite<T>) {
      // A comma fold runs from left to right, so the members are read in the order in which Put
      // wrote them.
      value.Fields([this]<typename... F>(F&... fields) { ((fields = Get<F>()), ...); });
    } else if constexpr (Optional<T>) {
      if (Get<bool>()) value = Get<typename T::value_type>();
    } else if constexpr (!Sequence<T>) {
      GetBytes(&value, sizeof value);
    } else {
      value.resize(Get<uint32_t>());
      if constexpr (std::is_trivially_copyable_v<typename T::value_type>) {
        GetBytes(value.data(), value.size() * sizeof(typename T::value_type));
      } else {
        for (auto& element : value) element = Get<typename T::value_type>();
      }
    }
    return value;
  }

  void GetBytes(void* data, size_t size) {
    for (auto* next = static_cast<uint8_t*>(data); size > 0;) {
      size_t count = 0;
      // Bytes may bypass the buffer only while nothing is unread, or they would overtake those
      // already received.
      if (unread_.empty() && size >= kBufferSize) {
        count = Receive(next, size);
      } else {
        // This may bring more than was asked for; the surplus stays in unread_ for the next call.
        if (unread_.empty()) unread_ = {input_, Receive(input_, kBufferSize)};
        count = std::min(size, unread_.size());
        std::memcpy(next, unread_.data(), count);
        unread_ = unread_.subspan(count);
      }
      next += count;
      size -= count;
    }
  }

  // Reading does not flush. A request still in the buffer when its reply is awaited would leave
  // both sides waiting.
  void Flush() {
    SendAll(output_, unsent_);
    unsent_ = 0;
  }

 protected:
  // Both move at least one byte, or throw Disconnected.
  virtual size_t Send(const uint8_t* data, size_t size) = 0;
  virtual size_t Receive(uint8_t* data, size_t size) = 0;

 private:
  static constexpr size_t kBufferSize = 8192;

  void PutBytes(const void* data, size_t size) {
    // unsent_ never exceeds kBufferSize, so the subtraction cannot wrap. With 8000 bytes waiting,
    // 192 more still fit, and 193 cause a flush first.
    if (size > kBufferSize - unsent_) Flush();
    if (size > kBufferSize) {
      SendAll(static_cast<const uint8_t*>(data), size);
    } else if (size > 0) {
      std::memcpy(output_ + unsent_, data, size);
      unsent_ += size;
    }
  }

  void SendAll(const uint8_t* data, size_t size) {
    for (size_t sent = 0; sent < size;) sent += Send(data + sent, size - sent);
  }

  uint8_t input_[kBufferSize];
  std::span<const uint8_t> unread_;
  uint8_t output_[kBufferSize];
  size_t unsent_ = 0;
};

}  // namespace machine::protocol
