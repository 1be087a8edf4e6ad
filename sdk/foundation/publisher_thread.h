#pragma once

#include <map>
#include <memory>

#include "sdk/foundation/message_queue.h"
#include "sdk/foundation/publisher.h"

namespace basement {

// The media, and the queue and thread that feed them.
class CPublisher::CPublisherThread {
 public:
  // Takes the text apart from the message, so that it is copied once, straight into the pool. Slows
  // the caller down while more than 1000 messages wait.
  void Enqueue(const TraceMessage& message, TextRef text);
  bool WaitUntilIdle(DWORD milliseconds) const { return queue_.WaitUntilIdle(milliseconds); }
  // Lets the queue drain, but not for long.
  void Throttle() const;
  void StopThread() { queue_.StopThread(); }
  // Stops the thread, drops what still waits and destroys the media.
  void Shutdown();

  bool AddMedium(MediumId id, std::unique_ptr<COutputMedium> medium);
  std::shared_ptr<COutputMedium> FindMedium(MediumId id) const;
  NTSTATUS OpenMedium(MediumId id, TextRef parameter);
  NTSTATUS CloseMedium(MediumId id);

 private:
  using Media = std::map<MediumId, std::shared_ptr<COutputMedium>>;

  void Deliver(const TraceMessage& message);
  Media CopyMedia() const;

  DeliveryLock medium_lock_;  // held while a medium writes, opens or closes
  mutable base::CriticalSection map_lock_;
  Media media_;
  MessageQueue<TraceMessage> queue_{[this](const TraceMessage& message) { Deliver(message); }};
};

}  // namespace basement
