// Where a fragmented MFT keeps the rest of its runs, found without the readers under test.
#pragma once

#include <vector>

#include "engine/ntfs/mft_record.h"
#include "tests/engine/free_space/fixture.h"

namespace test {

// Where the MFT's attribute list names the record that holds the rest of its runs, and where that
// record lies.
struct Extension {
  uint64_t list_entry;
  uint64_t record;
};

// As the test machine makes it, the list lies outside the record, in the first of its runs.
inline Extension FindMftExtension(const Volume& volume) {
  const std::vector<Range> mft = volume.RangesOf(L"$MFT");
  const uint64_t own = mft.at(0).offset;
  uint64_t attribute = own + Peek<uint16_t>(volume, own + 20);
  while (Peek<uint32_t>(volume, attribute) != kAttributeListAttribute) {
    REQUIRE(Peek<uint32_t>(volume, attribute) != kNoAttribute);
    attribute += Peek<uint32_t>(volume, attribute + 4);
  }
  REQUIRE(Peek<uint8_t>(volume, attribute + 8) == 1);
  const uint64_t pairs = attribute + Peek<uint16_t>(volume, attribute + 32);
  const auto header = Peek<uint8_t>(volume, pairs);
  uint64_t lcn = 0;
  for (uint32_t i = header >> 4; i > 0; --i) {
    lcn = lcn << 8 | Peek<uint8_t>(volume, pairs + (header & 0x0F) + i);
  }
  const uint64_t list = lcn * volume.cluster_size();
  const uint64_t list_end = list + Peek<uint64_t>(volume, attribute + 48);

  Extension found{};
  for (uint64_t entry = list; entry < list_end; entry += Peek<uint16_t>(volume, entry + 4)) {
    if (Peek<uint32_t>(volume, entry) == kDataAttribute && Peek<uint64_t>(volume, entry + 8) != 0) {
      found.list_entry = entry;
    }
  }
  REQUIRE(found.list_entry != 0);
  uint64_t offset = (Peek<uint64_t>(volume, found.list_entry + 16) & 0xFFFFFFFFFFFF) * 1024;
  for (const Range& range : mft) {
    if (offset < range.length) {
      found.record = range.offset + offset;
      break;
    }
    offset -= range.length;
  }
  REQUIRE(Peek<uint32_t>(volume, found.record) == 0x454C4946);
  return found;
}

}  // namespace test
