#pragma once

#include <deque>
#include <functional>

#include "base/event.h"
#include "base/lock.h"
#include "base/thread.h"

namespace machine {

// The thread on which a service calls its clients back, one delivery after the other. A delivery
// holds none of the machine's locks.
class Courier {
 public:
  // Makes the deliveries that are still waiting.
  ~Courier();

  void Post(std::function<void()> delivery);
  // Waits for all that was posted. Not under the machine's lock.
  void Drain();

 private:
  void Run();

  base::CriticalSection lock_;
  std::deque<std::function<void()>> waiting_;  // an empty function ends the thread
  base::Event posted_{base::Event::kAutoReset};
  base::Thread thread_{[this] { Run(); }};
};

}  // namespace machine
