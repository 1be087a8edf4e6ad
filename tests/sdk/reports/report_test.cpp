/*
 * Builds reports from small commands and checks what Finish, SetResult and the header functions
 * make of them. The helpers return commands by value, so that they can be nested in a table row,
 * as in Around(Failing(901)). Finish derives the return code, the additional information and the
 * missing command results from the errors and results it finds, so it has to come after all
 * commands are added.
 */
#include "sdk/reports/report.h"

#include "sdk/foundation/error_information.h"
#include "tests/sdk/foundation/helpers.h"

namespace script {
namespace {

using Command = CScriptReportCommand;

CUString ErrorText(int32_t code) {
  return basement::ErrorInformation::Format(STATUS_INVALID_PARAMETER, 9, 10, 1, code);
}

Command Failing(int32_t code) {
  Command command;
  command.SetError(CScriptReportError{ErrorText(code), TimeRecord{1, 2, 3, 4, 5, 2009}});
  return command;
}

Command FailingWithoutText() {
  Command command;
  command.SetError(CScriptReportError{});
  return command;
}

Command WithResult(Command command, const wchar_t* result) {
  command.SetResult(result);
  return command;
}

Command Around(Command sub_command) {
  Command command;
  command.AddSubCommand(std::move(sub_command));
  return command;
}

// Names are matched without regard to case, and a command without a result yields an empty string.
CUString ResultOf(const Command& command) {
  const CScriptParameter* const result = command.FindParameter(L"COMMAND_RESULT");
  return result ? result->GetValue() : CUString{};
}

TEST_CASE("the return code tells what failed") {
  // A report without commands counts as failed, and an empty result as success. Code 904 alone
  // gives 11, but 50 beside a command that succeeded. Several errors give 1 with their texts
  // joined by a semicolon, which stays even if the first text is empty. An error inside a
  // subcommand still decides the code: 901 gives 4.
  const struct {
    std::vector<Command> commands;
    uint16_t return_code;
    CUString additional_info;
  } cases[] = {
      {{}, 1, {}},
      {{{}, WithResult({}, L"")}, 0, {}},
      {{{}, Failing(904)}, 50, ErrorText(904)},
      {{Failing(901), Failing(902)}, 1, ErrorText(901) + L"; " + ErrorText(902)},
      {{FailingWithoutText(), Failing(902)}, 1, L"; " + ErrorText(902)},
      {{Around(Failing(901))}, 4, ErrorText(901)},
      {{Failing(902)}, 12, ErrorText(902)},
      {{Failing(903)}, 10, ErrorText(903)},
      {{Failing(904)}, 11, ErrorText(904)},
      {{Around(Failing(103))}, 1, ErrorText(103)},
      {{WithResult({}, L"c0000001")}, 1, {}},
      {{Around(WithResult({}, L"c0000001"))}, 50, {}},
      {{WithResult(Failing(904), L"00000000")}, 0, {}},
  };
  for (const auto& [commands, return_code, additional_info] : cases) {
    CScriptReport report;
    for (const Command& command : commands) report.AddCommand(command);
    report.Finish();
    CHECK(report.GetReturnCodeValue() == return_code);
    CHECK(report.GetOrCreateParameter(L"AdditionalInfo").GetValue() == additional_info);
  }
}

TEST_CASE("finishing gives every command a result, once, unless the report itself failed") {
  CScriptReport report;
  // The reference is used again after another command is added, so the container must not move its
  // elements.
  const Command& command = report.AddCommand(Around(Failing(103)));
  report.AddCommand({}).SetError(CScriptReportError{});

  CScriptReport failed = report;
  failed.SetError(CScriptReportError{ErrorText(901), {}});
  failed.Finish();
  CHECK(failed.GetReturnCodeValue() == 1);
  // With an error of its own the report fails as a whole, and its commands get no results.
  CHECK(ResultOf(failed.GetCommands().front()).IsEmpty());

  report.Finish();
  CHECK(ResultOf(command) == L"00000000");
  // The status comes from the error's text, which starts with c000000d; the error without a text
  // gets the general c0000001 instead.
  CHECK(ResultOf(command.GetSubCommands().front()) == L"c000000d");
  CHECK(ResultOf(report.GetCommands().back()) == L"c0000001");

  // A second Finish keeps the code that is there and does not work it out again.
  report.SetReturnCode(7);
  report.Finish();
  CHECK(report.GetReturnCodeValue() == 7);
}

TEST_CASE("success after an error turns the error into advice") {
  Command command = WithResult(Failing(103), L"c0000001");
  CHECK(command.GetError() != nullptr);
  // An empty result means success, so the error may not remain. Its text and time move into advice
  // with code 9513, and the new result replaces the old one, which leaves a single parameter.
  command.SetResult(L"");
  CHECK(command.GetError() == nullptr);
  CHECK(command.GetParameters().size() == 1);
  REQUIRE(command.GetAdvice().size() == 1);
  const CScriptAdvice& advice = command.GetAdvice().front();
  CHECK(advice.GetCode() == L"9513");
  CHECK(advice.GetText() == ErrorText(103));
  CHECK(advice.GetTimeText() == L"2009-05-04T03:02:01");
}

TEST_CASE("the properties of the header") {
  CScriptReport report;
  GUID id;
  TimeRecord created{1, 2, 3, 4, 5, 2009};
  report.SetReportId({});
  report.SetLogfile(L"a.log");
  CHECK_FALSE(report.GetReportId(&id));
  CHECK_FALSE(report.HasReservedParameters());
  CHECK(report.GetOrCreateParameter(L"LOGFILE").GetValue() == L"a.log");

  report.SetReportCreated(created);
  // Fills in only what is missing: the report gets an id, but keeps the creation time set just
  // before.
  CHECK(report.InitHeader() == 0);
  CHECK(report.GetReportId(&id));
  CHECK(report.GetReportCreated(&created));
  CHECK(created.year == 2009);

  report.SetInteraction(Switch::kNo);
  CHECK(report.GetInteraction() == Switch::kNo);
  CHECK(report.GetStopAtError() == Switch::kUnset);
  // 65536 does not fit the 16 bits of a return code, so the parameter counts as present while its
  // value reads as 0.
  report.AddParameter({L"returncode", 65536});
  CHECK(report.HasReturnCode());
  CHECK(report.GetReturnCodeValue() == 0);

  report.AddParameter({L"JobName", L"first"});
  // The name differs only in case, so this is the same property, and the first value stays.
  report.AddParameter({L"JOBNAME", L"second"});
  CHECK(report.GetJobName() == L"first");
  CHECK(CScriptReport{report}.GetHeader().count(L"jobname") == 1);

  report.Clear();
  CHECK(report.GetHeader().empty());
  CHECK(report.GetTargetText() == L"stub for gui");
  report.InitHeader();
  CHECK(report.HasReportCreated());
}

}  // namespace
}  // namespace script
