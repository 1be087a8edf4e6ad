#pragma once

#include <vector>

#include "engine/pattern_writer.h"

namespace engine {

// The parts of a sparse or compressed stream that are not holes, with the slack behind its
// end. Where the file system does not tell, that is the whole stream.
std::vector<ByteRange> FindDataRanges(HANDLE stream, uint64_t end_of_file);

}  // namespace engine
