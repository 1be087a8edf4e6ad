#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "tests/machine/secret.h"
#include "tests/machine/tools.h"

namespace machine {

namespace protocol {
struct Stretch;
}

struct Range {
  uint64_t offset = 0;
  uint64_t length = ~uint64_t{0};  // cut at the end of the area

  bool operator==(const Range&) const = default;
};

// A disk or a volume as a stretch of an image file, seen from outside Windows: no rule, fault or
// bad sector applies, and a mounted file system is not told of changes. Offsets count from the
// area's start. Searching, comparing and filling happen in the back end, and are quick.
class Area {
 public:
  uint64_t size() const { return size_; }

  base::Bytes ReadImage(uint64_t offset, size_t length) const;
  void WriteImage(uint64_t offset, base::ByteSpan bytes);
  void FillImage(base::ByteSpan pattern, Range range = {});
  Secret PlantInImage(Range range = {});

  // Whether there is a trace of the secret's content or of its file name (a FAT short name too).
  bool ImageHolds(const Secret& secret, Range range = {}) const;
  // Where these bytes occur; the first thousand places. They must not be all zero.
  std::vector<uint64_t> FindInImage(base::ByteSpan bytes, Range range = {}) const;
  bool IsFilledWith(uint8_t value, Range range = {}) const;
  // Equal for equal content: shows that something has not changed.
  uint64_t Digest(Range range = {}) const;

  // Reads and writes through Windows that touch the range fail with STATUS_DEVICE_DATA_ERROR.
  void AddBadSectors(Range range);

  // Runs a Linux tool, with a file that holds just this area in place of "{}" in its arguments.
  // What the tool changes is kept only by RunChangingTool.
  ToolResult RunTool(const std::vector<std::string>& command, const std::string& input = {}) const;
  ToolResult RunChangingTool(const std::vector<std::string>& command,
                             const std::string& input = {});

 protected:
  Area(uint32_t image, uint64_t start, uint64_t size) : image_(image), start_(start), size_(size) {}

  protocol::Stretch Locate(Range range = {}) const;

  uint32_t image_;
  uint64_t start_;
  uint64_t size_;
};

}  // namespace machine
