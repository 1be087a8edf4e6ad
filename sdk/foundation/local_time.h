#pragma once

#include "base/nt.h"

namespace basement {

// The fields are zero after a failure.
NTSTATUS ToLocalTime(const LARGE_INTEGER& system_time, TIME_FIELDS* fields);
NTSTATUS QueryLocalTime(TIME_FIELDS* fields);

}  // namespace basement
