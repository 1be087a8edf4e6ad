/*
 * Checks the framework that runs a job in phases on groups of threads: the order of its
 * notifications, its limits and pauses, and what becomes of the job when a thread throws or cannot
 * be created. The tests of whole jobs read a trace, to which each override adds one character,
 * under a lock and after a hook that can delay the step or throw. The other tests take the
 * progress arithmetic, thread groups on their own, and the prompt about a volume in use.
 */
#include <set>

#include "src/dll/jobs/multi_threading.h"
#include "src/dll/jobs/settings.h"
#include "src/dll/system/os_info.h"
#include "tests/dll/job_host.h"
#include "tests/machine/hook.h"

namespace {

// Writes down what happens to it: a capital for a notification, a small letter for a thread's work.
class TracedJob : public CMultiThreading {
 public:
  explicit TracedJob(bool analyze_only = false) : CMultiThreading(analyze_only) {}

  // The brackets are not letters, so they stay with the capitals: "[AaZEeuL]" becomes "[AZEL]".
  std::string Notifications() const {
    std::string kept = trace;
    std::erase_if(kept, islower);
    return kept;
  }
  int Count(char step) const { return std::ranges::count(trace, step); }

  std::string trace;
  std::set<LCID> locales;
  std::function<void(char)> on_step = [](char) {};

 private:
  void OnStart() override { Step('['); }
  void OnEnd() override { Step(']'); }
  void OnFirstAnalysisStarted() override { Step('A'); }
  void OnLastAnalysisEnded() override { Step('Z'); }
  void OnFirstEraseStarted() override { Step('E'); }
  void OnLastEraseEnded() override { Step('L'); }
  void PreAnalyze() override { Step('p'); }
  void Analyze() override { Step('a'); }
  void Erase() override { Step('e'); }
  void Update(UpdateKind) override { Step('u'); }

  // Calls the hook before it takes the lock, so that a hook that waits holds up only its own
  // thread, and one that throws leaves no character behind.
  void Step(char step) {
    on_step(step);
    const CScopedLock lock{lock_};
    trace += step;
    locales.insert(GetThreadLocale());
  }

  CCriticalSection lock_;
};

}  // namespace

TEST_CASE("percent and remaining time") {
  CHECK(ComputePercent(3, 1) == 33);
  // Rounded to the nearest: 66.7 becomes 67.
  CHECK(ComputePercent(3, 2) == 67);
  CHECK(ComputePercent(0, 5) == 0);
  // More than the whole is cut to 100, and so large a count must not overflow on the way there.
  CHECK(ComputePercent(1, INT64_MAX) == 100);

  // The call below has 3000 units done after a minute, which is 50 a second, so 50 * 247 units
  // left are 247 seconds, given as 240. Under 60000 ms there is no estimate, which is -1. 270 lies
  // halfway between 240 and 300 and goes down. With a previous estimate of 50, a new 100 gives 75,
  // the middle, while 62 leaves the 50 as it was. More done than the total, as with -30, gives 0.
  const struct {
    int64_t seconds_left;
    uint32_t elapsed;
    int32_t previous;
    int32_t expected;
  } cases[] = {
      {60, 59999, -1, -1},   {60, 60000, -1, 60},   {247, 60000, -1, 240},
      {275, 60000, -1, 300}, {270, 60000, -1, 240}, {4, 60000, -1, 0},
      {100, 60000, 50, 75},  {62, 60000, 50, 50},   {-30, 60000, -1, 0},
  };
  for (const auto& [seconds_left, elapsed, previous, expected] : cases) {
    CAPTURE(seconds_left);
    CHECK(EstimateRemainingSeconds(3000 + 50 * seconds_left, 3000, elapsed, previous) == expected);
  }
}

TEST_CASE("each notification comes once and in its place, however the threads interleave") {
  const test::JobSettings settings{4, 0, 1};
  for (int round = 0; round < 40; ++round) {
    TracedJob job;
    // Shifts the yields from round to round: 'a' is 97 and yields in rounds 2, 5, 8 and so on, 'e'
    // is 101 and yields in rounds 1, 4, 7.
    job.on_step = [round](char step) {
      if ((step + round) % 3 == 0) SwitchToThread();
    };
    REQUIRE(job.StartProcessing());
    CAPTURE(job.trace);
    CHECK((job.Notifications() == "[AZEL]" || job.Notifications() == "[AEZL]"));
    CHECK(job.trace.find('A') < job.trace.find('a'));
    // Fails too if no thread analyzed: rfind then gives npos, which is less than nothing else.
    CHECK(job.trace.rfind('a') < job.trace.find('Z'));
    CHECK(job.trace.find('E') < job.trace.find('e'));
    CHECK(job.trace.rfind('e') < job.trace.find('L'));
    CHECK(job.trace.back() == ']');
  }
}

TEST_CASE("the thread limit is kept within what can run, and threads get the host's locale") {
  const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
  const base::ScopeExit restore{[locale = GetThreadLocale()] { SetThreadLocale(locale); }};
  SetThreadLocale(german);
  for (const auto& [limit, threads] :
       {std::pair{-5, 1}, {0, 1}, {1, 1}, {1000, std::min(GetProcessorCount(), 32)}}) {
    // No pause outlasts the threads: otherwise this would never end.
    const test::JobSettings settings{limit, INFINITE, INFINITE};
    TracedJob job;
    CHECK(job.StartProcessing());
    CHECK(job.Notifications() == "[AZEL]");
    CHECK(job.Count('a') == threads);
    CHECK(job.Count('e') == threads);
    // A new Windows thread starts with the user's default locale, not its creator's, so the job
    // has to pass the locale on.
    CHECK(job.locales == std::set{german});
  }
}

TEST_CASE("a slow phase is overtaken when its head start is spent, and awaited in the end") {
  const test::JobSettings settings{1, 500, 300};
  TracedJob job;
  base::Event erased;
  // The analysis cannot go on until an erase step has run. If the erase waited for the end of the
  // analysis, and not just for its head start, the job would hang here.
  job.on_step = [&](char step) {
    if (step == 'p' || step == 'a') erased.Wait();
    if (step == 'e') erased.Set();
  };
  CHECK(job.StartProcessing());
  CHECK(std::ranges::count(job.trace.substr(0, job.trace.find('E')), 'u') >= 4);
  CHECK(job.Count('p') == 1);
  CHECK(job.trace.back() == ']');
}

TEST_CASE("an analysis starts no erase, and an exception in a thread fails the job") {
  TracedJob analysis{/*analyze_only=*/true};
  CHECK(analysis.StartProcessing());
  CHECK(analysis.Notifications() == "[AZ]");

  TracedJob failing;
  failing.on_step = [](char step) {
    // Thrown before the step is written, so the trace has no 'a'. The notifications come all the
    // same.
    if (step == 'a') throw std::bad_alloc();
  };
  CHECK_FALSE(failing.StartProcessing());
  CHECK(failing.Notifications() == "[AZEL]");
}

TEST_CASE("when a thread cannot be created, none of its group runs and the job fails") {
  const test::JobSettings settings{2};
  const int threads = TracedJob{}.GetThreadCount();
  // With two threads, the creations that fail are the first, the third and the fifth, each the
  // first of its group. The first two failures leave only the opening notification. The last still
  // lets the analysis be announced in full, but no erase.
  for (const auto& [failing, notifications] :
       {std::pair{1, "["}, {1 + threads, "["}, {1 + 2 * threads, "[AZ]"}}) {
    const machine::Hook hook = machine::Intercept<decltype(CreateThread)>(
        L"kernel32.dll", "CreateThread",
        [left = failing](auto original, auto... arguments) mutable -> HANDLE {
          // Reaches zero just once, so the creations after it succeed again.
          return --left == 0 ? nullptr : original(arguments...);
        });
    TracedJob job;
    CHECK_FALSE(job.StartProcessing());
    CHECK(job.Notifications() == std::string{notifications});
    CHECK(job.Count('e') == 0);
  }
}

TEST_CASE("a suspended group keeps its lock from others until it is resumed") {
  CCriticalSection lock;
  base::Event locked;
  base::Event may_end;
  CThreadGroup group{1, [&] {
                       const CScopedLock held{lock};
                       locked.Set();
                       may_end.Wait();
                     }};
  group.ResumeAll();
  locked.Wait();
  // The thread holds the lock by now, and may end only after it is suspended, so it cannot have
  // left by itself.
  group.SuspendAll();
  may_end.Set();
  CHECK_FALSE(WaitForCriticalSection(lock, 5));
  group.ResumeAll();
  // A wait that succeeds also enters the section, hence the Leave.
  REQUIRE(WaitForCriticalSection(lock, kTryForEver));
  lock.Leave();
}

TEST_CASE("a wait for a group ends with its last thread or its cut, and only then") {
  base::Event cut;
  std::array<base::Event, 3> may_end;
  std::atomic<int> next = 0;
  // Each thread takes the next event, so setting two events ends two threads, whichever they are.
  CThreadGroup group{3, [&] { may_end.at(next++).Wait(); }};
  group.ResumeAll();
  CHECK_FALSE(group.WaitUnless(cut, 0));
  // Threads that have ended leave the wait, and the rest still hold it for its whole time.
  may_end[0].Set();
  may_end[1].Set();
  CHECK_FALSE(group.WaitUnless(cut, 20));
  cut.Set();
  CHECK(group.WaitUnless(cut, INFINITE));
  cut.Reset();
  {
    // A wait that fails is not repeated for ever.
    const machine::Hook hook = machine::Intercept<decltype(WaitForMultipleObjects)>(
        L"kernel32.dll", "WaitForMultipleObjects",
        [](auto, auto...) -> DWORD { return WAIT_FAILED; });
    // So true can come back while a thread still runs, after a cut or a failed wait. It does not
    // prove that the group has ended.
    CHECK(group.WaitUnless(cut, INFINITE));
  }
  may_end[2].Set();
  CHECK(group.WaitUnless(cut, INFINITE));
  CHECK(CThreadGroup{0, [] {}}.WaitUnless(cut, INFINITE));
}

TEST_CASE("the host's answer about a volume in use becomes the engine's") {
  // Static, so that the prompt below needs no capture and converts to a plain function pointer.
  static int answer;
  const auto context = CUrm::CreateQuorvidex(KVQX_METHOD_GUTMANN);
  CHECK(context->GetPassCount() == 35);
  CHECK(context->retry_callback(0) == 0);

  Settings().user_prompt = [](const UserPromptRecord* record) KVQX_CALLBACK {
    // With -1, a wrong question or text cannot pass for the answers 0, 1 or 2.
    return record->question == KVQX_QUESTION_VOLUME_IN_USE && record->text[0] == 0 ? answer : -1;
  };
  for (const auto& [host, engine] : {std::pair{0, 5u}, {1, 4u}, {2, 6u}, {7, 0u}}) {
    answer = host;
    CHECK(context->retry_callback(0) == engine);
  }
  Settings().user_prompt = nullptr;
}
