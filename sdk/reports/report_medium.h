#pragma once

#include <atomic>
#include <map>

#include "base/lock.h"
#include "sdk/foundation/output_medium.h"
#include "sdk/reports/report.h"

namespace script {

// Turns the trace into a report: methods become commands, objects and plain messages parameters,
// urgent codes advice. What has no place in the tree is dropped. The medium is open when it is
// built, belongs under MediumId::kReport, and may be used from any thread.
class CReportMedium : public basement::COutputMedium {
 public:
  using TraceMessage = basement::TraceMessage;

  // Its owner is the publisher of CCommuncation.
  CReportMedium();
  explicit CReportMedium(const basement::CPublisher* owner);

  // Goes on with the report that there is.
  NTSTATUS Open(TextRef target) override;
  bool IsOpen() const override { return enabled_; }
  // Also discards the report.
  NTSTATUS Close() override;

  NTSTATUS WriteMessage(const TraceMessage& message) override;
  NTSTATUS WriteMethod(const TraceMessage& message) override;
  NTSTATUS WriteObject(const TraceMessage& message) override;

  void Clear();
  // Copies the report and, if asked to, clears it in the same step, so that no message is lost.
  void CopyReport(CScriptReport* target, bool clear);

 private:
  // An entry of the report under which others may be placed. At most one of the two is set.
  struct Scope {
    CScriptParameter* parameter = nullptr;
    CScriptReportCommand* command = nullptr;
  };

  NTSTATUS Collect(const TraceMessage& message, void (CReportMedium::*add)(const TraceMessage&));
  void AddMessage(const TraceMessage& message);
  void AddMethod(const TraceMessage& message);
  void AddObject(const TraceMessage& message);
  void AddError(const TraceMessage& message);
  void AddAdvice(const TraceMessage& message);
  void AddResult(const TraceMessage& message);
  CScriptParameter* AddParameter(const TraceMessage& message);
  CScriptParameter* Place(const CScriptParameter& parameter, const TraceMessage& message);
  Scope ParentOf(const TraceMessage& message, Scope stand_in);

  base::CriticalSection lock_;
  CScriptReport report_;
  CScriptReportCommand* current_command_ = nullptr;  // of the last method scope
  CScriptParameter* current_object_ = nullptr;       // of the last object scope
  std::atomic<bool> enabled_ = true;
  std::map<uint64_t, Scope> scopes_;  // by sequence number
};

}  // namespace script
