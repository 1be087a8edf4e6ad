#include "sdk/foundation/publisher_thread.h"

namespace basement {
namespace {

constexpr size_t kBacklogLimit = 1000;
constexpr DWORD kBacklogPauseMilliseconds = 10;
constexpr DWORD kThrottleMilliseconds = 2500;

void Write(COutputMedium& medium, const TraceMessage& message) {
  if (message.type == TraceType::kMessage) medium.WriteMessage(message);
  if (message.type == TraceType::kObject) medium.WriteObject(message);
  if (message.type == TraceType::kMethod) medium.WriteMethod(message);
}

}  // namespace

void CPublisher::CPublisherThread::Enqueue(const TraceMessage& message, TextRef text) {
  const size_t waiting = queue_.Post([&](auto& messages) {
    // Assigned, not copied: that keeps the new message's text in the pool.
    (messages.emplace_back() = message).text.SetText(text);
  });
  if (waiting > kBacklogLimit) Sleep(kBacklogPauseMilliseconds);
}

void CPublisher::CPublisherThread::Throttle() const { WaitUntilIdle(kThrottleMilliseconds); }

void CPublisher::CPublisherThread::Shutdown() {
  queue_.StopThread();
  queue_.Clear();
  Media doomed;  // destroyed outside the lock
  const base::ScopedLock locked{map_lock_};
  media_.swap(doomed);
}

bool CPublisher::CPublisherThread::AddMedium(MediumId id, std::unique_ptr<COutputMedium> medium) {
  const base::ScopedLock locked{map_lock_};
  return medium && media_.try_emplace(id, std::move(medium)).second;
}

std::shared_ptr<COutputMedium> CPublisher::CPublisherThread::FindMedium(MediumId id) const {
  const base::ScopedLock locked{map_lock_};
  const auto found = media_.find(id);
  return found == media_.end() ? nullptr : found->second;
}

NTSTATUS CPublisher::CPublisherThread::OpenMedium(MediumId id, TextRef parameter) {
  const auto medium = FindMedium(id);
  if (!medium) return STATUS_INVALID_PARAMETER;
  const DeliveryLock::Scope locked{medium_lock_};
  return medium->Open(parameter);
}

NTSTATUS CPublisher::CPublisherThread::CloseMedium(MediumId id) {
  const auto medium = FindMedium(id);
  if (!medium) return STATUS_INVALID_PARAMETER;
  const DeliveryLock::Scope locked{medium_lock_};
  return medium->Close();
}

CPublisher::CPublisherThread::Media CPublisher::CPublisherThread::CopyMedia() const {
  const base::ScopedLock locked{map_lock_};
  return media_;
}

void CPublisher::CPublisherThread::Deliver(const TraceMessage& message) {
  const DeliveryLock::Scope locked{medium_lock_};
  for (const auto& [id, medium] : CopyMedia()) {
    if (medium->Accepts(message)) Write(*medium, message);
  }
}

}  // namespace basement
