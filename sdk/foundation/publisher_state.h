#pragma once

#include <map>

#include "base/lock.h"
#include "sdk/foundation/publisher.h"
#include "sdk/foundation/publisher_thread.h"

namespace basement {

using MessageTexts = std::map<int32_t, CUString>;

// What all publishers share: the names of the message codes, the current scope and the media.
class CPublisher::CSMember {
 public:
  static CSMember& Instance();

  // Codes that have a name already keep it.
  void RegisterTexts(const MessageTexts& texts);
  // Empty when the code has no name.
  CUString GetMessageName(int32_t code) const;

  void SetMessageModule(TextRef module_name, uint32_t base_id);
  // The string resource of the code, in which one blank stands for no text. Without one, the code's
  // name; the answer is then false if Windows reported an error.
  bool LoadMessageText(int32_t code, CUString* text) const;

  CPublisherThread& thread() { return thread_; }
  void Shutdown();

 private:
  using Holder = Singleton<CSMember, Lifetime::kLast>;
  friend Holder;
  friend CPublisher;
  friend void StopDeliveryThreads();

  CSMember() = default;
  ~CSMember() { Shutdown(); }

  void AddPublisher(const CPublisher& publisher);
  // Numbers the message, places it in the tree and queues it.
  void Submit(CPublisher& publisher, const CPublisher* parent, TraceMessage message, TextRef text);
  bool Place(CPublisher& publisher, const CPublisher* parent, TraceMessage* message);
  void EndScope(CPublisher& publisher);

  // Media ask for names while they write, so this is never held while waiting for the thread.
  mutable base::CriticalSection lock_;
  MessageTexts texts_;
  CUString module_name_;
  uint32_t base_id_ = 0;
  TraceContext context_;
  uint64_t counter_ = 0;  // the last sequence number; 0 while tracing is not running
  uint32_t shutdowns_in_progress_ = 0;
  CPublisherThread thread_;
};

}  // namespace basement
