#include "tests/sdk/storage/native/listener.h"

#include "sdk/foundation/output_medium.h"

namespace test {
namespace {

basement::CCommuncation& Channel() { return basement::CCommuncation::Instance(); }

// Status messages of one code overwrite one another in the queue; their traces do not.
class Recorder : public basement::COutputMedium {
 public:
  Recorder() : COutputMedium(&Channel().GetPublisher(), false, basement::TraceLevel::kDetail) {}

  NTSTATUS Open(basement::TextRef) override { return STATUS_SUCCESS; }
  bool IsOpen() const override { return true; }
  NTSTATUS Close() override { return STATUS_SUCCESS; }
  NTSTATUS WriteMessage(const basement::TraceMessage& message) override {
    const bool valued = message.index > 0;
    lines[message.code].push_back((valued ? std::to_wstring(message.index) + L' ' : L"") +
                                  message.text.str());
    return STATUS_SUCCESS;
  }

  std::map<int32_t, Listener::Lines> lines;
};

Recorder& Recorded() {
  constexpr auto kId = static_cast<basement::MediumId>(99);
  auto& publisher = Channel().GetPublisher();
  if (publisher.GetMedium(kId) == nullptr) publisher.AddMedium(kId, std::make_unique<Recorder>());
  Channel().WaitForDelivery();
  return *static_cast<Recorder*>(publisher.GetMedium(kId));
}

}  // namespace

Listener::Listener() {
  Recorded().lines.clear();
  basement::BeginOperation();
  Channel().SetCallbackHandler(this);
}

Listener::~Listener() {
  Channel().RemoveCallbackHandler(this);
  Channel().ResetCancel();
}

Listener::Lines Listener::Traced(int32_t code) const { return Recorded().lines[code]; }

int32_t Listener::Callback(int32_t code, const wchar_t* question, wchar_t*, uint32_t*) {
  questions.push_back(std::to_wstring(code) + L' ' + question);
  return answer;
}

bool LastErrorIs(storage::SourceFile file, int32_t code) {
  const auto error = basement::CErrorInformation::Instance().GetRecord();
  return error.module == basement::ModuleId::kStorage &&
         error.file == static_cast<uint16_t>(file) && error.code == code;
}

}  // namespace test
