/*
 * Backs a disk image with a temporary file, and gives file systems a bounded window onto it. Image
 * checks ranges against its own size and moves bytes with pread and pwrite, which leave the file
 * position alone. Medium adds the start of its stretch and refuses bad sectors before it passes a
 * request on, whereas Image leaves that check to its callers.
 */
#include "tests/machine/backend/image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace machine::backend {
namespace {

constexpr uint64_t kPieceSize = 1 << 20;

// Subtracts rather than adds, so that a huge offset or length can't wrap around. With size 100 and
// offset 90, length 10 fits and 11 does not.
bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

Image::Image(uint64_t size) : file_(mkostemp(path_.data(), O_CLOEXEC)), size_(size) {
  if (file_ < 0 || ftruncate(file_, size) != 0) Refuse(Status::kIoDeviceError);
}

Image::~Image() {
  unlink(path_.c_str());
  close(file_);
}

void Image::Read(uint64_t offset, std::span<uint8_t> buffer) const {
  if (!Fits(offset, buffer.size(), size_)) Refuse(Status::kInvalidParameter);
  if (pread(file_, buffer.data(), buffer.size(), offset) != std::ssize(buffer)) {
    Refuse(Status::kIoDeviceError);
  }
}

void Image::Write(uint64_t offset, ByteSpan data) {
  if (!Fits(offset, data.size(), size_)) Refuse(Status::kInvalidParameter);
  if (pwrite(file_, data.data(), data.size(), offset) != std::ssize(data)) {
    Refuse(Status::kIoDeviceError);
  }
}

void Image::ForEachPiece(uint64_t offset, uint64_t length, uint64_t margin,
                         const std::function<void(uint64_t, ByteSpan)>& visit) const {
  const uint64_t end = offset + length;
  Bytes piece;
  for (uint64_t next = offset; next < end;) {
    const off_t data = lseek(file_, next, SEEK_DATA);
    if (data < 0 || static_cast<uint64_t>(data) >= end) return;
    const uint64_t hole = std::min<uint64_t>(lseek(file_, data, SEEK_HOLE), end);
    for (next = data; next < hole; next = std::min(next + kPieceSize, hole)) {
      // The margin is cut at the ends of the range but may reach into a hole. With offset 0,
      // margin 4 and 3 MiB of data, the second piece runs from 1 MiB - 4 to 2 MiB + 4.
      const uint64_t first = next - std::min(margin, next - offset);
      piece.resize(std::min(std::min(next + kPieceSize, hole) + margin, end) - first);
      Read(first, piece);
      visit(first, piece);
    }
  }
}

void Image::CopyTo(Image& target, uint64_t offset, uint64_t length, uint64_t target_offset) const {
  ForEachPiece(offset, length, 0, [&](uint64_t at, ByteSpan piece) {
    target.Write(at - offset + target_offset, piece);
  });
}

void Image::RefuseBadSectors(uint64_t offset, uint64_t length) const {
  for (const Stretch& bad : bad_) {
    // Both ranges are half-open: a bad stretch at 512 of length 512 leaves a request for bytes 0
    // to 511 alone.
    if (offset < bad.offset + bad.length && bad.offset < offset + length) {
      Refuse(Status::kDeviceDataError);
    }
  }
}

uint64_t Medium::Locate(uint64_t offset, uint64_t length) const {
  if (!Fits(offset, length, size())) Refuse(Status::kDiskCorrupt);
  image_->RefuseBadSectors(stretch_.offset + offset, length);
  return stretch_.offset + offset;
}

void Medium::Read(uint64_t offset, std::span<uint8_t> buffer) const {
  image_->Read(Locate(offset, buffer.size()), buffer);
}

Bytes Medium::Read(uint64_t offset, size_t length) const {
  const uint64_t at = Locate(offset, length);
  Bytes bytes(length);
  image_->Read(at, bytes);
  return bytes;
}

void Medium::Write(uint64_t offset, ByteSpan data) {
  image_->Write(Locate(offset, data.size()), data);
}

}  // namespace machine::backend
