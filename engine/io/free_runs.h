// Searches the allocation bitmap of a volume.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/nt.h"
#include "engine/containers/bitmap.h"

namespace engine {

inline constexpr uint32_t kBitmapBufferSize = 8192;

struct FreeRun {
  static constexpr uint64_t kNone = UINT64_MAX;

  explicit operator bool() const { return first_lcn != kNone; }

  uint64_t first_lcn = kNone;
  uint64_t length = 0;
};

// The bits of the bitmap that one answer delivered.
struct BitmapWindow {
  bool Holds(uint64_t lcn) const { return lcn >= first_lcn && lcn < end(); }
  uint64_t end() const { return first_lcn + map.bit_count; }

  uint64_t first_lcn = 0;
  BitmapView map;
};

// A walk through the free runs of a volume, from one search to the next. The volume's size is
// asked when a walk begins and again at its end, and each window of the bitmap serves every search
// that falls in it, so a walk costs a call for each window, not for each run. A search that does
// not go forward from the last one begins a new walk, which reads the bitmap afresh.
class FreeRunSearch {
 public:
  // The windows are read into `buffer`, which must outlive the search.
  explicit FreeRunSearch(base::MutableByteSpan buffer) : buffer_(buffer) {}

  // As FindNextFreeRun.
  NTSTATUS Next(HANDLE volume, uint64_t start_lcn, FreeRun* run);

 private:
  NTSTATUS AskSize();

  base::MutableByteSpan buffer_;
  HANDLE volume_ = nullptr;
  std::optional<uint64_t> total_clusters_;
  BitmapWindow window_;
  uint64_t last_start_ = 0;
};

// The first free clusters at or behind `start_lcn`, if any. The bitmap is read one buffer at a
// time, so a run that crosses the buffer's end is found as two. Does nothing without `run` or a
// buffer.
NTSTATUS FindNextFreeRun(HANDLE volume, uint64_t start_lcn, FreeRun* run,
                         base::MutableByteSpan buffer);
// With a buffer of its own. STATUS_INVALID_PARAMETER without `run`.
NTSTATUS FindNextFreeRunAlloc(HANDLE volume, uint64_t start_lcn, FreeRun* run);

}  // namespace engine
