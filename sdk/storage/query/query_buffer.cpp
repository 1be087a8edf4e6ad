/*
 * Sends a device control into a zeroed buffer and repeats it with a larger one while the driver
 * reports too little room.
 */
#include "sdk/storage/query/query_buffer.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "sdk/storage/native/native_calls.h"

namespace storage {
namespace {

// A driver that is still not content will never be. This holds a layout of 7000 entries.
constexpr size_t kLargestReply = base::kMiB;

}  // namespace

NTSTATUS QueryBuffer::Control(HANDLE device, ULONG code, base::ByteSpan* reply,
                              base::ByteSpan input) {
  *reply = {};
  if (!Allocate()) return STATUS_INSUFFICIENT_RESOURCES;
  for (;;) {
    std::ranges::fill(bytes(), 0);
    size_t length = 0;
    const NTSTATUS status =
        windows_system::SendDeviceControl(device, code, input, bytes(), &length);
    // STATUS_BUFFER_OVERFLOW is a warning, not a success, so a truncated reply is never handed
    // out.
    if (NT_SUCCESS(status)) *reply = bytes().first(length);

    const bool too_small = status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW;
    if (!too_small || pages_.size() >= kLargestReply) return status;
    if (!Grow()) return STATUS_INSUFFICIENT_RESOURCES;
  }
}

bool QueryBuffer::Grow() {
  // Allocated before the old pages are let go, so a failure keeps them; nothing is copied, as the
  // request is sent again.
  base::Pages larger(pages_.size() + kStep);
  if (!larger) return false;
  pages_ = std::move(larger);
  return true;
}

}  // namespace storage
