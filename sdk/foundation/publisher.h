// The trace: a tree of method scopes, object scopes and plain messages.
//
//   CMethodPublisher trace{kCreatePartition};
//   trace.PublishValue(kSize, size);
//   {
//     CObjectPublisher object{kDrive, trace};
//     object.PublishText(kModel, model);
//   }
//   return trace.Result(status);
//
// There is one current scope in the process, so the tree is exact only while one thread traces at a
// time. Scopes must end in the reverse order of their opening.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/foundation/codes.h"
#include "sdk/foundation/output_medium.h"
#include "sdk/foundation/trace_message.h"

namespace basement {

// A place in the tree.
struct TracePosition {
  uint32_t depth = 0;
  uint64_t sequence = 0;
  TraceType type = TraceType::kNone;
};

// The innermost open scope, and the innermost that is a method.
struct TraceContext {
  TracePosition scope;
  TracePosition method;
};

class CPublisher {
 public:
  using CInternalMessage = TraceMessage;
  class CSMember;
  class CPublisherThread;

  // Starts tracing, with a closed log file and event log, unless it is running.
  CPublisher();
  CPublisher(const CPublisher&) = delete;
  CPublisher& operator=(const CPublisher&) = delete;
  virtual ~CPublisher() { Close(); }

  // Hangs a message under the parent, or without one under the current scope. A result always
  // belongs to the innermost method. Only a message with the flag reaches event log and report.
  void Publish(int32_t code, int32_t level, bool event_log_flag, const CPublisher* parent,
               TextRef text, int32_t index);
  void PublishIndexed(int32_t code, TextRef text, int32_t index,
                      int32_t level = TraceLevel::kOperation, bool event_log_flag = true);

  // A method or object publisher hangs these under its own scope.
  void PublishText(int32_t code, TextRef text, int32_t level = TraceLevel::kOperation,
                   bool event_log_flag = true) {
    PublishOwn(code, text, level, event_log_flag);
  }
  void PublishCode(int32_t code, int32_t level = TraceLevel::kOperation,
                   bool event_log_flag = true) {
    PublishText(code, {}, level, event_log_flag);
  }
  // A number in decimal.
  void PublishValue(int32_t code, Number auto value) { PublishText(code, CUString{value}); }

  void EnterMethod(int32_t code, int32_t level, const CPublisher* parent, TextRef text);
  void EnterObject(int32_t code, int32_t level, const CPublisher* parent, TextRef text);
  // Ends the scope that this publisher opened, if it is still open.
  void EndScope();
  void Close() { EndScope(); }

  // The media belong to the process, whichever publisher is asked. An unknown id is an invalid
  // parameter.
  NTSTATUS OpenMedium(MediumId id, TextRef parameter);
  NTSTATUS CloseMedium(MediumId id);
  bool IsMediumOpen(MediumId id) const;
  // False, and the medium is destroyed, when the id is taken.
  bool AddMedium(MediumId id, std::unique_ptr<COutputMedium> medium);
  // Lets waiting messages arrive first, for at most 2.5 s. The medium lives until Shutdown.
  COutputMedium* GetMedium(MediumId id) const;

  // Where CSMember::LoadMessageText looks for string resources.
  void SetMessageModule(TextRef module_name, uint32_t base_id);

  // Stops tracing and destroys all media. Messages are dropped until another publisher is built.
  void Shutdown();

 protected:
  virtual void PublishOwn(int32_t code, TextRef text, int32_t level, bool event_log_flag);

 private:
  // Guarded by the lock of CSMember.
  TracePosition position_;  // of its scope, or of its last message
  TraceContext saved_;
  TraceType open_scope_ = TraceType::kNone;
};

// The scope of an operation. Its start and its result also go to the status receivers.
class CMethodPublisher : public CPublisher {
 public:
  explicit CMethodPublisher(int32_t code, int32_t level = TraceLevel::kOperation,
                            const CPublisher* parent = nullptr);

  // Publishes the status as the method's result and hands it back.
  NTSTATUS Result(NTSTATUS status);

 protected:
  void PublishOwn(int32_t code, TextRef text, int32_t level, bool event_log_flag) override;

 private:
  int32_t code_;
};

// The scope in which an object describes itself.
class CObjectPublisher : public CPublisher {
 public:
  explicit CObjectPublisher(int32_t code, int32_t level = TraceLevel::kOperation,
                            const CPublisher* parent = nullptr);
  CObjectPublisher(int32_t code, const CPublisher& parent)
      : CObjectPublisher(code, TraceLevel::kOperation, &parent) {}

 protected:
  void PublishOwn(int32_t code, TextRef text, int32_t level, bool event_log_flag) override;
};

}  // namespace basement
