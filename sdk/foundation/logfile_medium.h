#pragma once

#include <atomic>

#include "base/handle.h"
#include "sdk/foundation/output_medium.h"

namespace basement {

// Appends one time-stamped UTF-16 line for each message, indented by its depth, and flushes it.
class CLogfileMedium : public COutputMedium {
 public:
  explicit CLogfileMedium(const CPublisher* owner)
      : COutputMedium(owner, /*flag_required=*/false, TraceLevel::kDetail) {}

  // Opens the file in place of an open one and writes the versions of system and product. Without a
  // path it only tells, by its result, whether a file is open.
  NTSTATUS Open(TextRef path_template) override;
  bool IsOpen() const override { return open_; }
  NTSTATUS Close() override;
  NTSTATUS WriteMessage(const TraceMessage& message) override;

  // The template itself when one of its values cannot be had.
  static CUString ExpandPath(TextRef path_template);

 private:
  void WriteVersion(int32_t code, const wchar_t* variable);
  void Append(std::wstring_view text);

  base::UniqueHandle file_;
  std::atomic<bool> open_ = false;
};

}  // namespace basement
