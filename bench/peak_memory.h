#pragma once

#include <functional>

namespace bench {

// By how many MiB the process's committed memory rose at most while the work ran, sampled every
// millisecond. Stacks are left out: Wine commits them whole, where Windows commits what is used.
double PeakMemory(const std::function<void()>& work);

}  // namespace bench
