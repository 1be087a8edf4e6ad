#include "tests/sdk/unloading/library/subject.h"

#include "sdk/foundation/communication.h"
#include "sdk/foundation/error_information.h"
#include "sdk/foundation/shutdown.h"

namespace {

using namespace basement;

constexpr ErrorSource kErrors{ModuleId::kStorage, 1};
test::SubjectState* state = nullptr;

// Uses all of the foundation while the DLL is being unloaded.
struct LateUser {
  ~LateUser() {
    CMethodPublisher trace{1};
    trace.Result(kErrors.Aborted());
    PostText(2601, L"farewell");
    trace.GetMedium(MediumId::kLogFile);
    StopDeliveryThreads();
    if (state) InterlockedIncrement(&state->destructors_run);
  }
};
const LateUser built_at_load;
struct BuiltFirst : LateUser {};
struct BuiltLast : LateUser {};

struct Receiver : CInform {
  int32_t Status(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const wchar_t*) override {
    SetEvent(state->receiver_entered);
    WaitForSingleObject(state->receiver_gate, INFINITE);
    InterlockedIncrement(&state->delivered);
    return 0;
  }
};

}  // namespace

extern "C" __declspec(dllexport) void Start(test::SubjectState* host_state) {
  state = host_state;
  Singleton<BuiltFirst>::Instance();
  static Receiver receiver;
  CCommuncation::Instance().AddReceiver(&receiver);
  Singleton<BuiltLast>::Instance();

  CCommuncation::Instance().GetPublisher().OpenMedium(MediumId::kLogFile, L"subject.log");
  CMethodPublisher trace{2};
  for (int i = 0; i < 20; ++i) trace.PublishValue(3, i);
  trace.Result(kErrors.InvalidParameter());
}

extern "C" __declspec(dllexport) void Stop() { StopDeliveryThreads(); }
