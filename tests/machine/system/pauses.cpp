/*
 * Replaces long sleeps by a mere yield and adds their length to the tick count, so that code which
 * measures its waiting still sees the time go by.
 */
#include "tests/machine/system/pauses.h"

namespace machine {
namespace {

// A shorter one makes way for another thread.
constexpr DWORD kShortestPause = 100;

}  // namespace

Pauses::Pauses(Machine&)
    : sleeping_(Intercept<decltype(Sleep)>(L"kernel32.dll", "Sleep",
                                           [this](auto original, DWORD milliseconds) {
                                             // Sleep(500) becomes Sleep(0) and moves the count on
                                             // by 500, while Sleep(99) is really slept. INFINITE
                                             // is left alone, since it is no length to add.
                                             const bool is_pause = milliseconds >= kShortestPause &&
                                                                   milliseconds != INFINITE;
                                             if (is_pause) skipped += milliseconds;
                                             original(is_pause ? 0 : milliseconds);
                                           })),
      counting_(Intercept<decltype(GetTickCount)>(
          L"kernel32.dll", "GetTickCount",
          [this](auto original) { return original() + skipped; })) {}

}  // namespace machine
