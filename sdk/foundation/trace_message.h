#pragma once

#include <cstdint>

#include "sdk/foundation/managed_allocator.h"
#include "sdk/foundation/ustring.h"

namespace basement {

enum class TraceType { kNone, kMessage, kObject, kMethod };

// One node of the trace. Messages at the top have the parent sequence 0.
struct TraceMessage {
  using TextPool = ProcessPool<TraceMessage>;

  TraceType type = TraceType::kNone;
  int32_t code = 0;
  uint64_t sequence = 0;
  TraceType parent_type = TraceType::kNone;
  uint64_t parent_sequence = 0;
  uint32_t depth = 0;
  CUString text = TextPool::NewText();
  int32_t index = 0;  // shown behind the text unless it is 0
  int32_t level = 0;
  SYSTEMTIME time = {};  // local
  bool event_log_flag = true;
};

}  // namespace basement
