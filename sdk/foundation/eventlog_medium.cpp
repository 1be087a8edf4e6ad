#include "sdk/foundation/eventlog_medium.h"

#include "sdk/foundation/error_information.h"

namespace basement {
namespace {

constexpr ErrorSource kErrors{ModuleId::kFoundation, 6};
// The line is all that tells these two errors apart in a log, so it does not move with the code.
constexpr int kNoNameLine = 78;
constexpr int kNotRegisteredLine = 92;

// Severity and facility, as the event message file has them.
constexpr DWORD kErrorEvents = 0xC0020000;
constexpr DWORD kWarningEvents = 0x80020000;
constexpr DWORD kInformationEvents = 0x40020000;

constexpr uint32_t kGeneralErrorEvent = 1002;
constexpr int32_t kTraceCodeBase = 100000;

}  // namespace

NTSTATUS CEventlogMedium::Open(TextRef source_name) {
  if (IsOpen()) return STATUS_SUCCESS;
  DWORD error = ERROR_INVALID_PARAMETER;
  if (source_name.empty()) {
    kErrors.SystemCall(STATUS_INVALID_PARAMETER, kNoNameLine);
  } else {
    const CUString name{source_name};
    source_ = RegisterEventSourceW(nullptr, name.c_str());
    error = GetLastError();
  }
  if (IsOpen()) return STATUS_SUCCESS;
  kErrors.SystemCall(static_cast<NTSTATUS>(error), kNotRegisteredLine);
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS CEventlogMedium::Close() {
  if (const HANDLE source = source_.exchange(nullptr)) DeregisterEventSource(source);
  return STATUS_SUCCESS;
}

NTSTATUS CEventlogMedium::WriteMessage(const TraceMessage& message) {
  if (!HasOwner()) return SdkStatus::kNotOpen;
  if (!IsOpen()) return STATUS_SUCCESS;
  if (const std::optional<DWORD> id = EventIdOf(message)) {
    const wchar_t* text = message.text.c_str();
    const bool has_text = !message.text.IsEmpty();
    ReportEventW(source_, EVENTLOG_INFORMATION_TYPE, /*wCategory=*/0, *id, /*lpUserSid=*/nullptr,
                 has_text ? 1 : 0, /*dwDataSize=*/0, has_text ? &text : nullptr, nullptr);
  }
  return STATUS_SUCCESS;
}

void CEventlogMedium::SetEventNumbers(const std::map<int32_t, uint32_t>& numbers) {
  const base::ScopedLock locked{tables_lock_};
  event_numbers_ = numbers;
}

void CEventlogMedium::SetReportableCodes(const std::set<int32_t>& codes) {
  const base::ScopedLock locked{tables_lock_};
  reportable_codes_ = codes;
}

std::optional<DWORD> CEventlogMedium::EventIdOf(const TraceMessage& message) const {
  if (IsUrgent(message.code)) return kWarningEvents + message.code;
  const base::ScopedLock locked{tables_lock_};
  if (message.code == MessageCode::kError) {
    const auto found = event_numbers_.find(ErrorInformation::Parse(message.text).code);
    return kErrorEvents + (found == event_numbers_.end() ? kGeneralErrorEvent : found->second);
  }
  if (message.code > kTraceCodeBase && reportable_codes_.contains(message.code)) {
    return kInformationEvents + (message.code - kTraceCodeBase);
  }
  return std::nullopt;
}

}  // namespace basement
