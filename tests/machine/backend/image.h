#pragma once

#include <functional>
#include <memory>

#include "tests/machine/backend/windows_values.h"

namespace machine::backend {

// A sparse file in the current folder, which goes with the object.
class Image {
 public:
  explicit Image(uint64_t size);
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image();

  const std::string& path() const { return path_; }

  void Read(uint64_t offset, std::span<uint8_t> buffer) const;
  void Write(uint64_t offset, ByteSpan data);

  // Hands over the range in pieces of about 1 MiB, without the holes, which read as zeros. Each
  // piece has up to `margin` more bytes of the range on either side.
  void ForEachPiece(uint64_t offset, uint64_t length, uint64_t margin,
                    const std::function<void(uint64_t offset, ByteSpan piece)>& visit) const;
  // The target must hold zeros where this image has holes.
  void CopyTo(Image& target, uint64_t offset, uint64_t length, uint64_t target_offset) const;

  void AddBadSectors(uint64_t offset, uint64_t length) { bad_.push_back({0, offset, length}); }
  void RefuseBadSectors(uint64_t offset, uint64_t length) const;

 private:
  std::string path_ = "image-XXXXXX";
  int file_;
  uint64_t size_;
  std::vector<Stretch> bad_;
};

// The part of an image that a file system lives on. Bad sectors count.
class Medium {
 public:
  Medium(std::shared_ptr<Image> image, const Stretch& stretch, uint32_t sector_size)
      : image_(std::move(image)), stretch_(stretch), sector_size_(sector_size) {}

  uint64_t size() const { return stretch_.length; }
  uint32_t sector_size() const { return sector_size_; }

  void Read(uint64_t offset, std::span<uint8_t> buffer) const;
  Bytes Read(uint64_t offset, size_t length) const;
  void Write(uint64_t offset, ByteSpan data);

  template <typename T>
  T Get(uint64_t offset) const {
    T value;
    Read(offset, {reinterpret_cast<uint8_t*>(&value), sizeof value});
    return value;
  }

  template <typename T>
  void Put(uint64_t offset, const T& value) {
    Write(offset, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
  }

 private:
  uint64_t Locate(uint64_t offset, uint64_t length) const;

  std::shared_ptr<Image> image_;
  Stretch stretch_;
  uint32_t sector_size_;
};

}  // namespace machine::backend
