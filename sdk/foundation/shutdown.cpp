#include "sdk/foundation/shutdown.h"

#include "sdk/foundation/communication.h"
#include "sdk/foundation/publisher_state.h"

namespace basement {

void StopDeliveryThreads() {
  // In this order, because a receiver may trace.
  if (auto* const channel = CCommuncation::Holder::Existing()) channel->queue_.StopThread();
  if (auto* const trace = CPublisher::CSMember::Holder::Existing()) trace->thread().StopThread();
}

}  // namespace basement
