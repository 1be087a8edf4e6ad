#include "tests/machine/services/courier.h"

namespace machine {

Courier::~Courier() { Post(nullptr); }

void Courier::Post(std::function<void()> delivery) {
  const base::ScopedLock lock{lock_};
  waiting_.push_back(std::move(delivery));
  posted_.Set();
}

void Courier::Drain() {
  base::Event reached;
  Post([&] { reached.Set(); });
  reached.Wait();
}

void Courier::Run() {
  while (posted_.Wait()) {
    std::deque<std::function<void()>> deliveries;
    {
      const base::ScopedLock lock{lock_};
      deliveries.swap(waiting_);
    }
    for (const auto& delivery : deliveries) {
      if (!delivery) return;
      delivery();
    }
  }
}

}  // namespace machine
