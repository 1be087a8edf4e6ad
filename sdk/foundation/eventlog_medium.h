#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <set>

#include "base/lock.h"
#include "sdk/foundation/output_medium.h"

namespace basement {

// Reports errors, urgent status messages and chosen further codes to the Windows event log.
class CEventlogMedium : public COutputMedium {
 public:
  explicit CEventlogMedium(const CPublisher* owner)
      : COutputMedium(owner, /*flag_required=*/true, TraceLevel::kOperation) {}
  ~CEventlogMedium() override { CEventlogMedium::Close(); }

  // Does nothing when it is open already.
  NTSTATUS Open(TextRef source_name) override;
  bool IsOpen() const override { return source_ != nullptr; }
  NTSTATUS Close() override;
  NTSTATUS WriteMessage(const TraceMessage& message) override;

  // The event numbers of error codes; all other errors share one.
  void SetEventNumbers(const std::map<int32_t, uint32_t>& numbers);
  // The codes above 100000 that are reported as information.
  void SetReportableCodes(const std::set<int32_t>& codes);

 private:
  std::optional<DWORD> EventIdOf(const TraceMessage& message) const;

  std::atomic<HANDLE> source_ = nullptr;
  mutable base::CriticalSection tables_lock_;
  std::map<int32_t, uint32_t> event_numbers_;
  std::set<int32_t> reportable_codes_;
};

}  // namespace basement
