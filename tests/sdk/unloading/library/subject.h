// A small DLL on the foundation library, which is started and stopped as the real one is.
#pragma once

#include "base/nt.h"

namespace test {

// Lives in the host, so that it can be read when the DLL is gone.
struct SubjectState {
  HANDLE receiver_entered;  // set by the DLL's receiver
  HANDLE receiver_gate;     // which then waits for this
  volatile LONG delivered;
  volatile LONG destructors_run;
};

// Opens "subject.log", traces an operation and posts status messages.
using StartSubject = void(SubjectState* state);
using StopSubject = void();

}  // namespace test
