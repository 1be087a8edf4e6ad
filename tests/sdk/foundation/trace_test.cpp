#include <atomic>

#include "base/text.h"
#include "base/thread.h"
#include "sdk/foundation/logfile_medium.h"
#include "sdk/foundation/publisher_state.h"
#include "sdk/foundation/templates.h"
#include "tests/machine/machine.h"
#include "tests/sdk/foundation/helpers.h"

namespace basement {
namespace {

using test::Channel;
using test::Lines;

constexpr MediumId kSpare = MediumId{40};

// Hands every message of level 3 or less that has the flag to a function.
class CallbackMedium : public COutputMedium {
 public:
  using Write = std::function<void(const TraceMessage&)>;

  static bool Add(Write write) {
    CPublisher publisher;
    return publisher.AddMedium(kSpare,
                               std::make_unique<CallbackMedium>(publisher, std::move(write)));
  }

  CallbackMedium(const CPublisher& owner, Write write)
      : COutputMedium(&owner, true, TraceLevel::kOperation), write_(std::move(write)) {}

  NTSTATUS Open(TextRef) override { return STATUS_SUCCESS; }
  bool IsOpen() const override { return true; }
  NTSTATUS Close() override { return STATUS_SUCCESS; }
  NTSTATUS WriteMessage(const TraceMessage& message) override {
    write_(message);
    return STATUS_SUCCESS;
  }

 private:
  Write write_;
};

// Keeps where each message was placed in the tree.
struct Recorded : test::FreshTrace {
  Recorded() {
    REQUIRE(CallbackMedium::Add([this](const TraceMessage& message) {
      constexpr const wchar_t* kTypes[] = {L"top", L"message", L"object", L"method"};
      lines.push_back(base::Format(L"%I64u: %s %d at depth %u under %s %I64u", message.sequence,
                                   kTypes[static_cast<int>(message.type)], message.code,
                                   message.depth, kTypes[static_cast<int>(message.parent_type)],
                                   message.parent_sequence));
    }));
  }
  ~Recorded() { Channel().GetPublisher().Shutdown(); }

  Lines Take() {
    Channel().WaitForDelivery();
    return std::exchange(lines, {});
  }

  Lines lines;
};

TEST_CASE_FIXTURE(Recorded, "scopes place their messages in the tree") {
  test::Receiver receiver;
  CPublisher plain;
  {
    CMethodPublisher outer{10};
    CObjectPublisher object{11, outer};
    object.PublishCode(12);
    plain.PublishCode(13);
    outer.PublishCode(14);
    object.Close();
    {
      CMethodPublisher inner{15};
      inner.PublishIndexed(16, L"", 1);
    }
    CObjectPublisher under_a_message{17, plain};
    CHECK(outer.Result(STATUS_DISK_FULL) == STATUS_DISK_FULL);
    plain.PublishCode(18);
  }
  plain.PublishCode(19);

  CHECK(Take() == Lines{
                      L"2: method 10 at depth 1 under top 0",
                      L"3: object 11 at depth 2 under method 2",
                      L"4: message 12 at depth 3 under object 3",
                      L"5: message 13 at depth 3 under object 3",
                      L"6: message 14 at depth 2 under method 2",
                      L"7: method 15 at depth 2 under method 2",
                      L"8: message 16 at depth 3 under method 7",
                      L"9: object 17 at depth 2 under method 2",
                      L"10: message 101004 at depth 1 under method 2",
                      L"11: message 18 at depth 2 under method 2",
                      L"12: message 19 at depth 1 under top 0",
                  });
  const auto messages = receiver.Take();
  CHECK(messages.front().code == MessageCode::kMethodEntered);
  CHECK(messages.back() == test::Receiver::Message{MessageCode::kMethodResult, 10, L"c000007f"});
}

TEST_CASE_FIXTURE(Recorded, "a medium gets what its level and flag accept") {
  Channel().PublishUnindexed(20, {}, TraceLevel::kDetail);
  Channel().SetEventLogFlagOff();
  Channel().PublishUnindexed(21, {}, TraceLevel::kError);
  Channel().SetEventLogFlagOn();
  Channel().PublishUnindexed(22, {}, TraceLevel::kOperation);
  CHECK(Take() == Lines{L"4: message 22 at depth 1 under top 0"});
}

TEST_CASE_FIXTURE(Recorded, "media are added once, and go with the shut-down") {
  CPublisher& publisher = Channel().GetPublisher();
  CHECK_FALSE(CallbackMedium::Add({}));
  CHECK_FALSE(publisher.AddMedium(MediumId::kReport, nullptr));
  CHECK(publisher.OpenMedium(MediumId::kReport, L"x") == STATUS_INVALID_PARAMETER);
  CHECK(publisher.CloseMedium(MediumId::kReport) == STATUS_INVALID_PARAMETER);

  publisher.PublishCode(30);
  CHECK(publisher.GetMedium(kSpare) != nullptr);
  CHECK(lines.size() == 1);

  publisher.PublishCode(31);
  publisher.Shutdown();
  publisher.PublishCode(32);
  CHECK(Take().size() == 2);
  CHECK(publisher.GetMedium(MediumId::kLogFile) == nullptr);
  CHECK(CPublisher{}.GetMedium(MediumId::kLogFile) != nullptr);
}

TEST_CASE_FIXTURE(test::FreshTrace, "a shut-down lets a medium finish that needs the publisher") {
  CPublisher& publisher = Channel().GetPublisher();
  base::Event writing;
  std::atomic<int> finished = 0;
  REQUIRE(CallbackMedium::Add([&](const TraceMessage& message) {
    if (message.code == 1) throw std::runtime_error("a faulty medium");
    writing.Set();
    for (int i = 0; i < 20'000; ++i) CPublisher::CSMember::Instance().GetMessageName(message.code);
    ++finished;
  }));
  for (const int32_t code : {1, 2, 3}) publisher.PublishCode(code);
  writing.Wait();
  publisher.Shutdown();
  CHECK(finished == 2);
}

TEST_CASE_FIXTURE(test::FreshTrace, "media come, open, close and go while threads trace") {
  CPublisher& publisher = Channel().GetPublisher();
  {
    std::atomic<bool> done = false;
    base::Event traced{base::Event::kAutoReset};
    const auto trace = [&] {
      for (; !done; traced.Set()) {
        CMethodPublisher{41}.PublishText(42, L"text");
        Channel().WaitForDelivery();
      }
    };
    const base::Thread threads[] = {base::Thread{trace}, base::Thread{trace}};
    for (int round = 0; round < 100; ++round) {
      publisher.OpenMedium(MediumId::kLogFile, L"busy.log");
      CallbackMedium::Add([](const TraceMessage&) {});
      traced.Wait();
      if (round % 2 == 0) publisher.CloseMedium(MediumId::kLogFile);
      if (round % 5 == 0) publisher.Shutdown();
    }
    done = true;
  }
  for (const std::wstring& line : test::ReadLog("busy.log")) {
    REQUIRE((line.ends_with(L" [29]") || line.ends_with(L" [2a] text")));
  }
}

TEST_CASE("the lines of the log file") {
  const struct {
    const wchar_t* text;
    int32_t index;
    Lines lines;
  } cases[] = {
      {nullptr, 0, {L"[time]         [1a2b3]"}},
      {L"", -7, {L"[time]         [1a2b3] -7"}},
      {L"a\r\nb", 7, {L"[time]         [1a2b3] a ", L"[time] b 7"}},
      {L"a\r\n", 0, {L"[time]         [1a2b3] a  "}},
      {L"a\t\tbc\td", 0, {L"[time]         [1a2b3] a", L"[time] \tbc d"}},
      {L"a\n\nbc", 0, {L"[time]         [1a2b3] a ", L"[time] bc"}},
  };
  const CPublisher owner;
  for (const auto& [text, index, lines] : cases) {
    std::filesystem::remove("lines.log");
    CLogfileMedium medium{&owner};
    REQUIRE(medium.Open(L"lines.log") == STATUS_SUCCESS);
    medium.WriteMessage({.code = 0x1A2B3, .depth = 2, .text = text, .index = index});
    CHECK(test::ReadLog("lines.log") == lines);
  }
  CHECK(CLogfileMedium{nullptr}.WriteMessage({}) == SdkStatus::kNotOpen);
}

TEST_CASE("the log file is a plain file of its own") {
  machine::Machine pc;
  machine::Volume& volume = pc.AddVolume(machine::Format::kNtfs);
  volume.WriteFile(L"victim.txt", "untouched");
  volume.MakeHardLink(L"hard.log", L"victim.txt");
  // A link to a file with one name, which would pass for a plain file once followed.
  volume.WriteFile(L"alone.txt", "untouched");
  volume.MakeSymbolicLink(L"symbolic.log", volume.NtPath(L"alone.txt"));
  // A pipe reads along whatever is written to it. Its name is this process's own, so that copies of
  // this test that run at once do not take it from each other.
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\kvq-trace-" + std::to_wstring(GetCurrentProcessId());
  const base::UniqueHandle pipe{base::NullIfInvalid(
      CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND, 0, 1, 4096, 4096, 0, nullptr))};
  REQUIRE(pipe);
  const CPublisher owner;
  CLogfileMedium medium{&owner};
  for (const std::wstring& path :
       {volume.Win32Path(L"symbolic.log"), volume.Win32Path(L"hard.log"), pipe_name}) {
    CHECK_MESSAGE(medium.Open(path.c_str()) == STATUS_UNSUCCESSFUL, path);
    medium.WriteMessage({.code = 1, .text = L"written"});
  }
  CHECK(volume.ReadText(L"victim.txt") == "untouched");
  CHECK(volume.ReadText(L"alone.txt") == "untouched");
  CHECK(medium.Open(volume.Win32Path(L"own.log").c_str()) == STATUS_SUCCESS);
}

TEST_CASE_FIXTURE(test::FreshTrace, "every opening of the log file appends the versions") {
  test::Service service;
  SetEnvironmentVariableW(L"OSVersionString", L"5.1.2600");
  SetEnvironmentVariableW(L"ProcessVersionString", L"Quorvidex 4");
  SetEnvironmentVariableW(kDefaultPathVariable, L".");
  CHECK(service.OpenLogFile(nullptr) == STATUS_UNSUCCESSFUL);
  CHECK(service.OpenLogFile(L"versions.log") == STATUS_SUCCESS);
  SetEnvironmentVariableW(L"ProcessVersionString", nullptr);
  CHECK(service.OpenLogFile(L"$TEMPL:(DefaultPath)versions.log") == STATUS_SUCCESS);
  SetEnvironmentVariableW(L"OSVersionString", nullptr);
  CHECK(service.OpenLogFile(nullptr) == STATUS_SUCCESS);

  CHECK(service.OpenLogFile(L"no such folder\\versions.log") == STATUS_UNSUCCESSFUL);
  CHECK_FALSE(service.IsLogFileOpen());
  TraceLine(L"lost");
  CHECK(test::ReadLog("versions.log") == Lines{L"[time] * os version: 5.1.2600",
                                               L"[time] * product/version: Quorvidex 4",
                                               L"[time] * os version: 5.1.2600"});
}

TEST_CASE("message texts come from string resources, else from the names") {
  CPublisher::CSMember& shared = CPublisher::CSMember::Instance();
  shared.RegisterTexts({{3, L"name"}});
  shared.RegisterTexts({{3, L"too late"}});
  CUString text = L"old";
  shared.SetMessageModule({}, 100);
  CHECK(shared.LoadMessageText(1, &text));
  CHECK(text == L"a resource");
  CHECK(shared.LoadMessageText(2, &text));
  CHECK(text.IsEmpty());

  shared.SetMessageModule(L"not loaded.dll", 100);
  CHECK_FALSE(shared.LoadMessageText(3, &text));
  CHECK(text == L"name");
}

}  // namespace
}  // namespace basement
