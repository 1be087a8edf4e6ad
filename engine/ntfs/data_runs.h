#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace engine {

struct DataRun {
  uint64_t vcn = 0;
  uint64_t length = 0;
  std::optional<uint64_t> lcn;  // Empty for a hole.
};

// Decodes the mapping pairs of a non-resident attribute, one run at a time.
class DataRunReader {
 public:
  // The runs of a later piece of an attribute begin at its lowest VCN.
  explicit DataRunReader(base::ByteSpan mapping_pairs, uint64_t first_vcn = 0)
      : pairs_(mapping_pairs), vcn_(static_cast<int64_t>(first_vcn)) {}

  // Empty at the end of the list, and where it is damaged.
  std::optional<DataRun> Next();
  // Whether the runs ended with their terminator.
  bool complete() const { return complete_; }

 private:
  int64_t ReadSigned(uint32_t size);
  uint64_t ReadUnsigned(uint32_t size);

  base::ByteReader pairs_;
  int64_t vcn_;
  int64_t lcn_ = 0;
  bool complete_ = false;
};

}  // namespace engine
