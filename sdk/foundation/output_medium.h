#pragma once

#include "sdk/foundation/codes.h"
#include "sdk/foundation/trace_message.h"

namespace basement {

class CPublisher;

// Where trace messages end up. The publisher writes on its delivery thread and never while it opens
// or closes the medium; only IsOpen may be called at any moment.
class COutputMedium {
 public:
  COutputMedium(const CPublisher* owner, bool flag_required, int32_t maximum_level)
      : owner_(owner), flag_required_(flag_required), maximum_level_(maximum_level) {}
  COutputMedium(const COutputMedium&) = delete;
  COutputMedium& operator=(const COutputMedium&) = delete;
  virtual ~COutputMedium() = default;

  virtual NTSTATUS Open(TextRef parameter) = 0;
  virtual bool IsOpen() const = 0;
  virtual NTSTATUS Close() = 0;

  // A closed medium ignores a message; one without owner answers SdkStatus::kNotOpen.
  virtual NTSTATUS WriteMessage(const TraceMessage& message) = 0;
  virtual NTSTATUS WriteMethod(const TraceMessage& message) { return WriteMessage(message); }
  virtual NTSTATUS WriteObject(const TraceMessage& message) { return WriteMessage(message); }

  bool Accepts(const TraceMessage& message) const {
    return message.level <= maximum_level_ && (message.event_log_flag || !flag_required_);
  }

 protected:
  bool HasOwner() const { return owner_ != nullptr; }

 private:
  const CPublisher* owner_;  // may be gone long before the medium
  bool flag_required_;
  int32_t maximum_level_;
};

}  // namespace basement
