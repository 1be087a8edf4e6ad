#define DOCTEST_CONFIG_IMPLEMENT
#include "tests/support/test.h"

namespace {

// doctest counts a run in which no case matched as a success; a misspelt name must not pass.
struct CaseCounter : doctest::ConsoleReporter {
  using ConsoleReporter::ConsoleReporter;

  void test_run_end(const doctest::TestRunStats& stats) override {
    ConsoleReporter::test_run_end(stats);
    matched_nothing = stats.numTestCasesPassingFilters == 0;
  }

  static inline bool matched_nothing = false;
};
DOCTEST_REGISTER_REPORTER("counting", 0, CaseCounter);

// KVQ_TEST_SUITE names the one suite to run, or with a leading "-" the one to leave out.
void ChooseSuite(doctest::Context& context) {
  char suite[64];
  const DWORD length = GetEnvironmentVariableA("KVQ_TEST_SUITE", suite, sizeof suite);
  if (length == 0 || length >= sizeof suite) return;
  if (suite[0] == '-') {
    context.addFilter("test-suite-exclude", suite + 1);
  } else {
    context.addFilter("test-suite", suite);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A crash must end the run, not open a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  doctest::Context context{argc, argv};
  context.addFilter("reporters", "counting");
  ChooseSuite(context);
  const int result = context.run();
  return CaseCounter::matched_nothing ? EXIT_FAILURE : result;
}
