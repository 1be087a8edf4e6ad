/*
 * Turns operations on a disk or volume into remote calls to the host that keeps the image. Ranges
 * come in counted from the area's start and go out through Locate as stretches of the image, cut
 * at the area's end. Nothing is cached here, so each call works on the image as it is at that
 * moment.
 */
#include "tests/machine/area.h"

#include "tests/machine/remote.h"
#include "tests/machine/replies.h"
#include "tests/support/test.h"

namespace machine {
namespace {

using protocol::Host;

constexpr uint32_t kMostPlaces = 1000;

}  // namespace

// An offset equal to the size is allowed and gives an empty stretch; beyond it, size_ -
// range.offset would wrap around. The length is compared with what is left, not added to the
// offset, so the default of all ones cannot overflow.
protocol::Stretch Area::Locate(Range range) const {
  if (range.offset > size_) throw std::out_of_range{"the range starts behind the area"};
  return {image_, start_ + range.offset, std::min(range.length, size_ - range.offset)};
}

base::Bytes Area::ReadImage(uint64_t offset, size_t length) const {
  return remote::Call<&Host::Read>(Locate({offset, length}), false);
}

void Area::WriteImage(uint64_t offset, base::ByteSpan bytes) {
  remote::Call<&Host::Write>(Locate({offset, bytes.size()}), bytes, false);
}

void Area::FillImage(base::ByteSpan pattern, Range range) {
  remote::Call<&Host::Fill>(Locate(range), pattern);
}

Secret Area::PlantInImage(Range range) {
  const Secret secret;
  FillImage(test::AsBytes(secret.marker()), range);
  return secret;
}

bool Area::ImageHolds(const Secret& secret, Range range) const {
  const auto holds = [&](base::ByteSpan bytes) {
    return !remote::Call<&Host::Find>(Locate(range), bytes, 1).empty();
  };
  // The longest piece of a name that FAT keeps together, and what a deleted short name retains.
  const std::wstring name_piece = secret.FileName().substr(5, 6);
  // Deleting overwrites a short name's first character, so the search starts at the second: of
  // ABCDEF~1 it looks for BCDEF~1.
  const std::string short_piece = secret.marker().substr(1, 5) + "~1";
  return holds(test::AsBytes(secret.marker())) || holds(BytesOfText(name_piece)) ||
         holds(test::AsBytes(short_piece));
}

std::vector<uint64_t> Area::FindInImage(base::ByteSpan bytes, Range range) const {
  std::vector<uint64_t> places = remote::Call<&Host::Find>(Locate(range), bytes, kMostPlaces);
  // The host counts from the start of the stretch it was given; callers get offsets in the area.
  for (uint64_t& place : places) place += range.offset;
  return places;
}

bool Area::IsFilledWith(uint8_t value, Range range) const {
  return remote::Call<&Host::IsFilledWith>(Locate(range), value);
}

uint64_t Area::Digest(Range range) const { return remote::Call<&Host::Digest>(Locate(range)); }

void Area::AddBadSectors(Range range) { remote::Call<&Host::AddBadSectors>(Locate(range)); }

ToolResult Area::RunTool(const std::vector<std::string>& command, const std::string& input) const {
  return remote::Run({command, input, Locate(), false});
}

ToolResult Area::RunChangingTool(const std::vector<std::string>& command,
                                 const std::string& input) {
  return remote::Run({command, input, Locate(), true});
}

}  // namespace machine
