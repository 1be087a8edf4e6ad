#include "sdk/foundation/local_time.h"

namespace basement {

NTSTATUS ToLocalTime(const LARGE_INTEGER& system_time, TIME_FIELDS* fields) {
  if (!fields) return STATUS_INVALID_PARAMETER;
  *fields = {};
  LARGE_INTEGER local_time;
  RETURN_IF_FAILED(RtlSystemTimeToLocalTime(&system_time, &local_time));
  // A time before the epoch has no fields.
  if (local_time.QuadPart >= 0) RtlTimeToTimeFields(&local_time, fields);
  return STATUS_SUCCESS;
}

NTSTATUS QueryLocalTime(TIME_FIELDS* fields) {
  if (fields) *fields = {};
  LARGE_INTEGER now;
  RETURN_IF_FAILED(NtQuerySystemTime(&now));
  return ToLocalTime(now, fields);
}

}  // namespace basement
