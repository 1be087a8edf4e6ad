// What a disk's first sector tells of data that the system lists no partition for.
#pragma once

#include "base/bytes.h"

namespace storage {

// Whether a file system begins here, so that what stands in the place of a table is none.
bool BeginsFileSystem(base::ByteSpan sector);

// Whether it is a boot record with an entry in use.
bool ListsPartitions(base::ByteSpan sector);

}  // namespace storage
