#include <algorithm>
#include <atomic>
#include <deque>
#include <stdexcept>

#include "base/thread.h"
#include "sdk/foundation/shutdown.h"
#include "tests/machine/hook.h"
#include "tests/sdk/foundation/helpers.h"

namespace basement {
namespace {

using test::Channel;
using test::Receiver;
using Messages = Receiver::Messages;

constexpr int32_t kHold = 2000;

// A receiver that keeps the delivery thread busy from its construction until Release.
class HoldingReceiver {
 public:
  HoldingReceiver() {
    PostValue(kHold, 0);
    held_.Wait();
  }

  // What arrived after the hold.
  Messages Release() {
    released_.Set();
    Messages messages = receiver_.Take();
    messages.erase(messages.begin());
    return messages;
  }

 private:
  base::Event held_;
  base::Event released_;
  Receiver receiver_{[this](const Receiver::Message&) {
    // In one step, so that a thread that is known to be held is not still at work.
    SignalObjectAndWait(held_.get(), released_.get(), INFINITE, FALSE);
    return 0;
  }};
};

void OnThreads(int count, const std::function<void(int)>& routine) {
  std::vector<base::Thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([=] { routine(i); });
}

TEST_CASE_FIXTURE(test::FreshTrace, "waiting messages collapse, and urgent ones overtake") {
  HoldingReceiver receiver;
  PostValue(2001, 1, L"first");
  PostValue(2001, 2);
  PostValue(2500, 3, L"not urgent");
  PostValue(2001, 4);
  PostValue(2501, 5);
  PostValue(2601, 6);
  CHECK(receiver.Release() == Messages{{2601, 6, L""},
                                       {2501, 5, L""},
                                       {2001, 2, L""},
                                       {2500, 3, L"not urgent"},
                                       {2001, 4, L""}});
}

TEST_CASE_FIXTURE(test::FreshTrace, "urgent messages of several threads overtake all others") {
  HoldingReceiver receiver;
  OnThreads(4, [](int thread) {
    for (int i = 0; i < 50; ++i) {
      PostValue(3000 + 50 * thread + i, 0);
      PostValue(3600 + 50 * thread + i, 0);
    }
  });
  const Messages messages = receiver.Release();
  CHECK(messages.size() == 400);
  CHECK(std::ranges::is_partitioned(messages, IsUrgent, &Receiver::Message::code));
}

TEST_CASE_FIXTURE(test::FreshTrace, "each thread's messages arrive in order, the last for sure") {
  constexpr int kThreads = 4;
  constexpr int kCount = 3000;
  Receiver receiver;
  OnThreads(kThreads, [](int thread) {
    for (int i = 1; i <= kCount; ++i) PostValue(2000 + thread, i, CUString{i});
  });

  int last[kThreads] = {};
  for (const auto& [code, value, text] : receiver.Take()) {
    REQUIRE(value > std::exchange(last[code - 2000], value));
    REQUIRE(text == std::to_wstring(value));
  }
  CHECK(std::ranges::count(last, kCount) == kThreads);
}

TEST_CASE_FIXTURE(test::FreshTrace, "a receiver's answer stops every thread that posts") {
  Receiver receiver{[](const Receiver::Message& message) { return message.value >= 100; }};
  OnThreads(4, [](int thread) {
    for (int i = 0; !PostValue(2000 + thread, i); ++i) SwitchToThread();
  });
  receiver.Take();
  CHECK(WaitForSingleObject(Channel().GetCancelEvent(), 0) == WAIT_OBJECT_0);

  CHECK(PostValue(2001, 1));
  CHECK_FALSE(PostValue(MessageCode::kMethodEntered, 2));
  CHECK(receiver.Take() == Messages{{MessageCode::kMethodEntered, 2, L""}});

  BeginOperation();
  CHECK(WaitForSingleObject(Channel().GetCancelEvent(), 0) == WAIT_TIMEOUT);
  CHECK_FALSE(PostValue(2001, 3));
  CHECK(receiver.Take() == Messages{{2001, 3, L""}});
}

TEST_CASE_FIXTURE(test::FreshTrace, "receivers are called once each, in the order of addresses") {
  constexpr int kCount = 40;  // more than one leaf of the index
  std::vector<const Receiver*> called;
  std::deque<Receiver> receivers;
  for (int i = 0; i < kCount; ++i) {
    receivers.emplace_back([&, i](const Receiver::Message& message) {
      called.push_back(&receivers[i]);
      if (message.code == 2002) throw std::runtime_error("a faulty receiver");
      if (message.code == 2003) Channel().RemoveReceiver(&receivers[i]);
      return 0;
    });
    Channel().AddReceiver(&receivers.back());
  }
  const auto calls_of = [&](int32_t code) {
    called.clear();
    PostValue(code, 0);
    Channel().WaitForDelivery();
    CHECK(std::ranges::adjacent_find(called, std::greater_equal{}) == called.end());
    return called.size();
  };
  CHECK(calls_of(2001) == kCount);
  CHECK(calls_of(2002) == 1);
  CHECK(calls_of(2003) == kCount);
  CHECK(calls_of(2001) == 0);
}

TEST_CASE_FIXTURE(test::FreshTrace, "a question reaches the handler only when it may") {
  test::Service service;
  REQUIRE(service.OpenLogFile(L"questions.log") == STATUS_SUCCESS);
  Receiver first;
  Receiver second;
  service.SetCallbackHandler(&first);
  service.SetCallbackHandler(&second);
  CHECK_FALSE(Channel().IsReceiver(&first));
  CHECK(Channel().Ask(77, L"answered") == 77);

  int32_t expected = 0;
  SUBCASE("handler removed") { service.RemoveCallbackHandler(nullptr); }
  SUBCASE("handler destroyed") {
    Receiver short_lived;
    service.SetCallbackHandler(&short_lived);
  }
  SUBCASE("queries off") { service.EnableQueries(false); }
  SUBCASE("cancelled") {
    second.Cancel();
    expected = 1;
  }
  wchar_t answer[] = L"abc";
  uint32_t length = 2 * sizeof(wchar_t);
  CHECK(Channel().Ask(77, L"why?", answer, &length) == expected);
  CHECK(std::wstring(answer, 3) == std::wstring(L"\0\0c", 3));
  CHECK(length == 0);
  CHECK(test::ReadLog("questions.log").back() == L"[time]       could not reach:  why? 77");
  service.EnableQueries(true);
}

TEST_CASE_FIXTURE(test::FreshTrace, "a receiver may ask while the handler is being changed") {
  Receiver asking{[](const Receiver::Message&) { return Channel().Ask(0, L""); }};
  Receiver handlers[2];
  for (int i = 0; i < 500; ++i) {
    PostValue(2000 + i % 2, i);
    Channel().SetCallbackHandler(&handlers[i % 2]);
  }
  CHECK(asking.Take().back().value == 499);
}

TEST_CASE_FIXTURE(test::FreshTrace, "delivery goes on after its thread has ended") {
  base::UniqueHandle thread;
  Receiver receiver{[&](const Receiver::Message&) {
    thread.reset(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
    return 0;
  }};
  PostValue(2001, 1);
  SUBCASE("on request") {
    StopDeliveryThreads();
    CHECK(WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0);
  }
  SUBCASE("by itself") {
    Channel().WaitForDelivery();
    CHECK(WaitForSingleObject(thread.get(), INFINITE) == WAIT_OBJECT_0);
  }
  PostValue(2001, 2);
  CHECK(receiver.Take() == Messages{{2001, 1, L""}, {2001, 2, L""}});
}

TEST_CASE_FIXTURE(test::FreshTrace, "a message posted while its thread stops is not stranded") {
  Receiver receiver;
  HoldingReceiver busy;
  // The stop has given the thread its time to drain, and now waits for it to end.
  bool posted = false;
  const DWORD caller = GetCurrentThreadId();
  const machine::Hook waiting = machine::Intercept<decltype(WaitForSingleObject)>(
      L"kernel32.dll", "WaitForSingleObject", [&, caller](auto wait, HANDLE object, DWORD limit) {
        if (GetCurrentThreadId() != caller || limit == INFINITE) return wait(object, limit);
        if (!posted && limit == 7'500) {
          posted = true;
          PostValue(2001, 1);
          busy.Release();
        }
        return wait(object, limit == 2'500 ? 0 : limit);
      });
  StopDeliveryThreads();
  REQUIRE(posted);
  CHECK(Channel().WaitForDelivery(5'000));
  CHECK(receiver.Take() == Messages{{kHold, 0, L""}, {2001, 1, L""}});
}

TEST_CASE_FIXTURE(test::FreshTrace, "a message posted as its thread ends in a stop is delivered") {
  base::UniqueHandle thread;
  Receiver receiver{[&](const Receiver::Message&) {
    thread.reset(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
    return 0;
  }};
  PostValue(2001, 1);
  REQUIRE(Channel().WaitForDelivery(5'000));
  // The stop has seen the thread end, and has not yet returned. Its time may be spent by then.
  DWORD spent = 0;
  SUBCASE("by the stop, while it has time") {}
  SUBCASE("by a thread that outlasts the stop, once its time is spent") { spent = 10'000; }
  std::atomic<DWORD> skipped = 0;
  const machine::Hook clock = machine::Intercept<decltype(GetTickCount)>(
      L"kernel32.dll", "GetTickCount", [&](auto original) { return original() + skipped; });
  bool posted = false;
  const DWORD caller = GetCurrentThreadId();
  const machine::Hook waiting = machine::Intercept<decltype(WaitForSingleObject)>(
      L"kernel32.dll", "WaitForSingleObject", [&, caller](auto wait, HANDLE object, DWORD limit) {
        const DWORD result = wait(object, limit);
        if (GetCurrentThreadId() == caller && !posted && limit == 7'500) {
          posted = true;
          skipped = spent;
          PostValue(2001, 2);
        }
        return result;
      });
  StopDeliveryThreads();
  REQUIRE(posted);
  // With no post after it; the stop's own round has ended its thread too.
  REQUIRE(Channel().WaitForDelivery(spent == 0 ? 0 : 5'000));
  if (spent == 0) CHECK(WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0);
  CHECK(receiver.Take() == Messages{{2001, 1, L""}, {2001, 2, L""}});
}

// Stops the delivery threads without spending the time that they are granted, and gives that time.
DWORD StopInFastMotion() {
  DWORD granted = 0;
  bool terminated = false;
  const DWORD caller = GetCurrentThreadId();
  const machine::Hook waiting = machine::Intercept<decltype(WaitForSingleObject)>(
      L"kernel32.dll", "WaitForSingleObject", [&, caller](auto wait, HANDLE object, DWORD limit) {
        if (GetCurrentThreadId() != caller || terminated) return wait(object, limit);
        granted += limit;
        return wait(object, 0);
      });
  const machine::Hook terminating = machine::Intercept<decltype(TerminateThread)>(
      L"kernel32.dll", "TerminateThread", [&](auto terminate, HANDLE thread, DWORD exit_code) {
        terminated = true;
        return terminate(thread, exit_code);
      });
  StopDeliveryThreads();
  return granted;
}

TEST_CASE_FIXTURE(test::FreshTrace,
                  "a thread stuck in a receiver is terminated after 10 s, and blocks nothing") {
  HoldingReceiver stuck;
  CHECK(StopInFastMotion() == 10'000);
  Receiver newcomer;
  PostValue(2001, 1);
  CHECK(stuck.Release() == Messages{{2001, 1, L""}});
  CHECK(newcomer.Take() == Messages{{2001, 1, L""}});
}

}  // namespace
}  // namespace basement
