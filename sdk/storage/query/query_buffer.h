#pragma once

#include "base/bytes.h"
#include "base/pages.h"

namespace storage {

// Room for the replies of devices, aligned for unbuffered reads. It is allocated on first use and
// only ever grows, so one buffer serves any number of queries.
class QueryBuffer {
 public:
  static constexpr size_t kStep = 4096;

  // False when there is no memory for the first step.
  bool Allocate() { return pages_ || Grow(); }

  // Empty until it is allocated.
  base::MutableByteSpan bytes() const { return pages_.bytes(); }

  // Sends a device control, and again with one more step for as long as the reply does not fit.
  // The reply is good until the buffer's next use, and empty after a failure.
  NTSTATUS Control(HANDLE device, ULONG code, base::ByteSpan* reply, base::ByteSpan input = {});

 private:
  bool Grow();

  base::Pages pages_;
};

}  // namespace storage
