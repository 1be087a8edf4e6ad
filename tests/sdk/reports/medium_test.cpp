/*
 * Traces small operations through publishers and compares what reaches the log file, the report
 * and the event log. The Reporting fixture gives the service its message texts and a report
 * medium, which collects from then on. The Draw functions flatten a copy of the report into
 * indented lines, so that one comparison covers structure, values and order. Delivery can lag
 * behind tracing, so cases that count or list what arrived by another route call WaitForDelivery
 * first.
 */
#include "base/text.h"
#include "base/thread.h"
#include "sdk/foundation/error_information.h"
#include "sdk/foundation/eventlog_medium.h"
#include "sdk/reports/report_medium.h"
#include "tests/machine/hook.h"
#include "tests/sdk/foundation/helpers.h"

namespace script {
namespace {

using namespace basement;
using test::Channel;
using test::Lines;

enum : int32_t {
  kCreate = 105001,
  kFormat,
  kDrive,
  kRegion,
  kSize,
  kJobName,
  kCantLock = 5504,
};

// A service with a vocabulary and a report.
struct Reporting : test::FreshTrace {
  Reporting() {
    service.RegisterMessageTexts({{kCreate, L"create"},
                                  {kFormat, L"format"},
                                  {kDrive, L"drive"},
                                  {kRegion, L"region"},
                                  {kSize, L"size"},
                                  {kJobName, L"JobName"},
                                  {kCantLock, L"cant lock device"}});
    REQUIRE(service.AddMedium(MediumId::kReport, std::make_unique<CReportMedium>()));
  }

  // The service owns the medium, so the reference is good only while the fixture lives. A medium
  // of another type would make the cast throw.
  CReportMedium& Medium() const {
    return dynamic_cast<CReportMedium&>(*service.GetMedium(MediumId::kReport));
  }

  CScriptReport Report() const {
    CScriptReport report;
    Medium().CopyReport(&report, /*clear=*/false);
    return report;
  }

  test::Service service;
};

void Draw(const CScriptParameter& parameter, const std::wstring& indent, Lines* lines) {
  lines->push_back((indent + parameter.GetName() + L"=" + parameter.GetValue()).str());
  for (const auto& child : parameter.GetChildren()) Draw(*child, indent + L"  ", lines);
}

// The parts come out in a fixed order, not in the order of arrival: a result traced last still
// stands before the advice and the subcommands. The indent is taken by value because it grows for
// the parts.
void Draw(const CScriptReportCommand& command, std::wstring indent, Lines* lines) {
  const auto add = [&](const CUString& line) { lines->push_back((indent + line).str()); };
  add(L"command " + command.GetName());
  indent += L"  ";
  for (const CScriptParameter& parameter : command.GetParameters()) Draw(parameter, indent, lines);
  for (const CScriptAdvice& advice : command.GetAdvice()) {
    add(L"advice " + advice.GetCode() + L" " + advice.GetText() + L" " +
        CUString{advice.GetValue()});
  }
  if (command.GetError()) add(L"error " + command.GetError()->GetText());
  for (const CScriptReportCommand& sub : command.GetSubCommands()) Draw(sub, indent, lines);
}

Lines Draw(const CScriptReport& report) {
  Lines lines;
  for (const auto& [name, property] : report.GetHeader()) Draw(property, L"", &lines);
  if (report.GetError()) lines.push_back((L"error " + report.GetError()->GetText()).str());
  for (const CScriptReportCommand& command : report.GetCommands()) Draw(command, L"", &lines);
  return lines;
}

void RecordError(int line, int32_t code) {
  ErrorSource{ModuleId::kStorage, 1}.Fail(STATUS_DISK_FULL, code, line);
}

void TraceAnOperation() {
  CMethodPublisher create{kCreate};
  create.PublishText(kJobName, L"nightly");
  {
    CObjectPublisher drive{kDrive, create};
    drive.PublishValue(kSize, 4096);
    // No parent is named, so the region goes under the innermost open scope, the drive. The braces
    // close both before the next trace.
    CObjectPublisher region{kRegion};
    region.PublishValue(kSize, 512);
  }
  // The line break turns into two blanks in the log, and the report does not take the line at all.
  TraceLine(L"a detail\r\n");
  PostValue(kCantLock, 7, L"C:");
  {
    CMethodPublisher format{kFormat};
    RecordError(1, 903);
    // The log shows both errors, but in the report this second one does not displace the first as
    // the error of the command.
    RecordError(2, ErrorCode::kSystemCallFailed);
    format.Result(STATUS_DISK_FULL);
  }
  create.Result(STATUS_SUCCESS);
}

TEST_CASE_FIXTURE(Reporting, "an operation arrives in the log file and in the report") {
  REQUIRE(service.OpenLogFile(L"operation.log") == STATUS_SUCCESS);
  TraceAnOperation();

  CScriptReport report = Report();
  // Finish works out ReturnCode and AdditionalInfo, and here it changes only the copy, not the
  // report that the medium keeps.
  report.Finish();
  CHECK(Draw(report) == Lines{
                            L"AdditionalInfo=c000007f.50001.1.387",
                            L"JobName=nightly",
                            L"ReturnCode=10",
                            L"command create",
                            L"  drive=",
                            L"    size=4096",
                            L"    region=",
                            L"      size=512",
                            L"  command_result=00000000",
                            L"  advice 5504 C: 7",
                            L"  command format",
                            L"    command_result=c000007f",
                            L"    error c000007f.50001.1.387",
                        });
  CHECK(test::ReadLog("operation.log") == Lines{
                                              L"[time]     create",
                                              L"[time]         JobName nightly",
                                              L"[time]         drive",
                                              L"[time]             size 4096",
                                              L"[time]             region",
                                              L"[time]                 size 512",
                                              L"[time]           a detail  ",
                                              L"[time]         cant lock device C: 7",
                                              L"[time]         format",
                                              L"[time]             * error: c000007f.50001.1.387",
                                              L"[time]             * error: c000007f.50001.2.65",
                                              L"[time]         * result: c000007f",
                                              L"[time]     * result: 00000000",
                                          });
}

TEST_CASE_FIXTURE(Reporting, "an operation's errors and urgent messages arrive in the event log") {
  Lines events;
  // The hook answers in place of the system, so nothing is written to the real event log. It is
  // declared after the list it fills and is therefore gone before the list is.
  const machine::Hook hook = machine::Intercept<decltype(ReportEventW)>(
      L"advapi32.dll", "ReportEventW",
      [&](auto, HANDLE, WORD type, WORD, DWORD id, PSID, WORD count, DWORD, LPCWSTR* texts, void*) {
        events.push_back(base::Format(L"%u %x %s", type, id, count == 1 ? texts[0] : L"-"));
        return TRUE;
      });
  CPublisher& publisher = Channel().GetPublisher();
  CHECK(publisher.OpenMedium(MediumId::kEventLog, nullptr) == STATUS_UNSUCCESSFUL);
  CHECK(CErrorInformation::Instance().GetRecord().Format() == L"57.10006.5c.65");
  auto& medium = dynamic_cast<CEventlogMedium&>(*publisher.GetMedium(MediumId::kEventLog));
  REQUIRE(publisher.OpenMedium(MediumId::kEventLog, L"Quorvidex") == STATUS_SUCCESS);

  // The low sixteen bits of an id are the event number and the top two its severity. 5504 is
  // 0x1580, here as a warning, while errors without an entry in the table get 0x3ea.
  Lines expected = {L"4 80021580 C:", L"4 c00203ea c000007f.50001.1.387",
                    L"4 c00203ea c000007f.50001.2.65"};
  SUBCASE("with empty tables") {}
  SUBCASE("with an event number and a reportable code") {
    medium.SetEventNumbers({{903, 0x77}});
    // A reportable code adds an event when its method starts, hence at the front of the list. It
    // carries no text, and 105001 becomes 0x1389, which is 5001.
    medium.SetReportableCodes({kCreate});
    expected[1] = L"4 c0020077 c000007f.50001.1.387";
    expected.insert(expected.begin(), L"4 40021389 -");
  }
  TraceAnOperation();
  Channel().WaitForDelivery();
  CHECK(events == expected);
}

TEST_CASE_FIXTURE(Reporting, "what is traced outside a command") {
  RecordError(1, 1);
  // With no command open, errors go to the report itself, and there the later one replaces the
  // earlier.
  RecordError(2, 2);
  PostText(kCantLock, L"dropped");
  CPublisher{}.PublishText(MessageCode::kResult, L"dropped");
  CObjectPublisher drive{kDrive};
  // A method does not become part of an object: the command stands at the top level, though the
  // drive is still open.
  CMethodPublisher under_an_object{kFormat};
  CHECK(Draw(Report()) == Lines{L"drive=", L"error c000007f.50001.2.2", L"command format"});
}

TEST_CASE_FIXTURE(Reporting, "the last scope stands in for a parent that the report never saw") {
  CMethodPublisher create{kCreate};
  CObjectPublisher{kRegion, TraceLevel::kDetail}.PublishValue(kSize, 1);  // no object yet: dropped
  CObjectPublisher{kDrive}.Close();
  // The report leaves out scopes of detail level but keeps their values. This one goes to the
  // drive, the last object seen, even though that is already closed.
  CObjectPublisher{kRegion, TraceLevel::kDetail}.PublishValue(kSize, 2);
  CMethodPublisher unseen{kFormat, TraceLevel::kDetail};
  CMethodPublisher{kFormat}.Close();
  // The method of this publisher is missing from the report, so the value falls to create, which
  // is still open, and not to format, which has been closed.
  unseen.PublishValue(kSize, 3);
  CHECK(Draw(Report()) ==
        Lines{L"command create", L"  drive=", L"    size=2", L"  size=3", L"  command format"});
}

TEST_CASE_FIXTURE(Reporting, "opening keeps the report, closing discards it and what follows") {
  CPublisher& publisher = Channel().GetPublisher();
  CMethodPublisher{kCreate}.Close();
  // Opening sets the target text and keeps the command that was collected before.
  CHECK(Medium().Open(L"stub") == STATUS_SUCCESS);
  CHECK(Draw(Report()) == Lines{L"command create"});
  CHECK(Report().GetTargetText() == L"stub");

  CHECK(publisher.CloseMedium(MediumId::kReport) == STATUS_SUCCESS);
  TraceAnOperation();
  CHECK(Draw(Report()).empty());
  CHECK(CReportMedium{nullptr}.WriteMethod({}) == SdkStatus::kNotOpen);
}

TEST_CASE_FIXTURE(Reporting, "taking the report away while it grows loses no command") {
  constexpr size_t kCommands = 1000;
  CReportMedium& medium = Medium();
  const base::Thread tracer{[] {
    for (size_t i = 0; i < kCommands; ++i) {
      CMethodPublisher create{kCreate};
      CObjectPublisher{kDrive, create}.PublishValue(kSize, i);
    }
    // Without this wait the thread could end while commands are still on their way, and the last
    // copy would miss them.
    Channel().WaitForDelivery();
  }};
  size_t commands = 0;
  for (bool done = false; !done;) {
    // Asked before the copy, so that one more copy follows the end of the thread. Asked
    // afterwards, commands that arrived between the copy and the question would be lost to the
    // count.
    done = tracer.Join(0);
    CScriptReport report;
    medium.CopyReport(&report, /*clear=*/true);
    commands += report.GetCommands().size();
  }
  CHECK(commands == kCommands);
}

}  // namespace
}  // namespace script
