// The connection to the service, and the client's life as a COM object.
#include "sdk/dyndisk/volumeclient/volume_client.h"

#include <iterator>

#include "base/module.h"
#include "sdk/dyndisk/call_deadline.h"
#include "sdk/foundation/delivery_thread.h"

namespace volumeclient {
namespace {

constexpr DWORD kSinkReleaseTimeout = 5000;
constexpr DWORD kConnectionTimeout = 60'000;

storage::ComPtr<IUnknown> Granted(const MULTI_QI& request) {
  return storage::ComPtr<IUnknown>{SUCCEEDED(request.hr) ? request.pItf : nullptr};
}

}  // namespace

CVolumeClient::CVolumeClient() {
  os_version_.dwOSVersionInfoSize = sizeof os_version_;
  GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&os_version_));
  GetSystemInfo(&system_info_);
  unreferenced_.Set();
}

CVolumeClient::~CVolumeClient() {
  // Its thread lets go of a service that has answered too late.
  if (connection_result_ == kGivenUp) {
    StopThread();
    return;
  }
  for (IStream* const stream : {first_stream_, third_stream_}) {
    IUnknown* unused = nullptr;
    if (stream && SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown,
                                                           reinterpret_cast<void**>(&unused)))) {
      unused->Release();
    }
  }
  if (GetInterfaceLevel() != 0) Unregister();
  StopThread();
}

// A notification may be on its way while the sink is taken back, so the client stays until the
// last reference has gone. Without the lock, which that notification needs. A service that does
// not answer is left after a while: the sink is disconnected all the same.
void CVolumeClient::Unregister() {
  // The process is ending; no other thread is left, and none could start to bound the call.
  if (basement::IsUnderLoaderLock()) {
    CallUnlocked(slot::kUnregister);
    return;
  }
  try {
    const storage::CallDeadline bound;
    CallUnlocked(slot::kUnregister);
  } catch (const std::bad_alloc&) {
    CallUnlocked(slot::kUnregister);  // Without the memory for a bound, as before there was one.
  }
  CoDisconnectObject(this, 0);
  unreferenced_.Wait(kSinkReleaseTimeout);
  const base::ScopedLock last_release_has_returned{reference_lock_};
}

void CVolumeClient::StopThread() {
  stop_event_.Set();
  if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
  thread_.reset();
  module_.reset();
}

HRESULT CVolumeClient::QueryInterface(REFIID id, void** object) {
  if (!object) return E_POINTER;
  if (id != IID_IUnknown && id != kIDMNotify) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IDMNotify*>(this);
  AddRef();
  return S_OK;
}

ULONG CVolumeClient::AddRef() {
  const base::ScopedLock held{reference_lock_};
  unreferenced_.Reset();
  return ++references_;
}

ULONG CVolumeClient::Release() {
  const base::ScopedLock held{reference_lock_};
  if (--references_ == 0) unreferenced_.Set();
  return references_;
}

HRESULT CVolumeClient::Connect(HANDLE task_event) {
  if (!task_event) return kInvalidParameter;
  if (thread_) return connection_result_;
  task_event_ = task_event;
  if (base::ReferenceOwnModule(&module_)) {
    thread_.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
  }
  if (!thread_) {
    const DWORD error = GetLastError();
    module_.reset();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
  }
  // A service that does not answer is given up, and the thread left to end when it can.
  HRESULT pending = kNotTried;
  if (!done_event_.Wait(kConnectionTimeout) &&
      connection_result_.compare_exchange_strong(pending, kGivenUp)) {
    return kGivenUp;
  }
  if (!IsConnected()) StopThread();
  return connection_result_;
}

bool CVolumeClient::IsStuck() const {
  return connection_result_ == kGivenUp && handover_ != kSettled;
}

bool CVolumeClient::Abandon() {
  if (connection_result_ != kGivenUp) return false;
  task_event_ = nullptr;
  int owned = kOwned;
  return handover_.compare_exchange_strong(owned, kAbandoned);
}

// An abandoned client is the thread's to delete. Nobody waits for the thread then, and it may hold
// the last reference to the library.
DWORD WINAPI CVolumeClient::Run(void* self) {
  auto* const client = static_cast<CVolumeClient*>(self);
  bool abandoned = false;
  try {
    abandoned = client->ThreadProc();
  } catch (...) {
    // None is expected after the connection: it settles even when that throws.
  }
  if (!abandoned) return 0;
  const HMODULE module = client->module_.release();
  client->thread_.reset();
  delete client;
  if (module) FreeLibraryAndExitThread(module, 0);
  return 0;
}

// The thread stays because the objects that it obtained may go with it. It joins the multithreaded
// apartment itself: the thread that made the client may be in an apartment of its own, and then
// no other thread need be in that one.
bool CVolumeClient::ThreadProc() {
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT connected = joined;
  if (SUCCEEDED(joined)) {
    try {
      // A service that has not answered when the client gives up is not waited for any longer.
      const storage::CallDeadline bound{kConnectionTimeout};
      connected = ConnectServer();
    } catch (...) {
      connected = E_UNEXPECTED;
    }
  }
  if (connected == S_OK) PutIntoStreams();
  HRESULT pending = kNotTried;
  if (!connection_result_.compare_exchange_strong(pending, connected) && connected == S_OK) {
    Disconnect();
  }
  const bool abandoned = handover_.exchange(kSettled) == kAbandoned;
  if (!abandoned) {
    done_event_.Set();
    while (WaitForSingleObjectEx(stop_event_.get(), INFINITE, TRUE) == WAIT_IO_COMPLETION) {
    }
  }
  // The one interface that is never handed to another thread goes with the apartment.
  second_.reset();
  if (SUCCEEDED(joined)) CoUninitialize();
  return abandoned;
}

HRESULT CVolumeClient::ConnectServer() {
  constexpr DWORD kContext = CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
  MULTI_QI requests[] = {{&kIVolumeClient, nullptr, S_OK},
                         {&kIVolumeClient2, nullptr, S_OK},
                         {&kIVolumeClient3, nullptr, S_OK}};
  HRESULT result =
      CoCreateInstanceEx(kServiceClass, nullptr, kContext, nullptr, std::size(requests), requests);
  if (result != S_OK && result != CO_S_NOTALLINTERFACES) return result;

  first_ = Granted(requests[0]);
  second_ = Granted(requests[1]);
  third_ = Granted(requests[2]);
  version_ = third_ ? Version::kThird : Version::kFirst;
  result = FAILED(requests[0].hr) ? requests[0].hr : Register();
  if (result != S_OK) first_ = second_ = third_ = {};
  return result;
}

// For a connection that came after the client had given it up.
void CVolumeClient::Disconnect() {
  for (IStream** const stream : {&first_stream_, &third_stream_}) {
    IUnknown* unused = nullptr;
    if (*stream &&
        SUCCEEDED(CoGetInterfaceAndReleaseStream(std::exchange(*stream, nullptr), IID_IUnknown,
                                                 reinterpret_cast<void**>(&unused)))) {
      unused->Release();
    }
  }
  Unregister();
  first_ = second_ = third_ = {};
}

// Only this thread's apartment may hand on the interfaces that it holds.
void CVolumeClient::PutIntoStreams() {
  if (first_) CoMarshalInterThreadInterfaceInStream(kIVolumeClient, first_.get(), &first_stream_);
  if (third_) CoMarshalInterThreadInterfaceInStream(kIVolumeClient3, third_.get(), &third_stream_);
}

IStream* CVolumeClient::TakeStream(IUnknown** variable) {
  if (variable == first_.address()) return std::exchange(first_stream_, nullptr);
  if (variable == third_.address()) return std::exchange(third_stream_, nullptr);
  return nullptr;
}

HRESULT CVolumeClient::Register() {
  uint64_t unread[3] = {};
  const uint32_t level = version_ == Version::kThird ? 3 : 1;
  return CallUnlocked(slot::kRegister, this, &unread[0], &unread[1], &unread[2], level);
}

bool CVolumeClient::OutOfTime() {
  const storage::CallDeadline* const bound = storage::CallDeadline::OfThisThread();
  return bound && bound->Expired();
}

HRESULT CVolumeClient::Prepare() { return Call(slot::kPrepare); }

IUnknown** CVolumeClient::GetInterfacePointer() {
  for (auto* const held : {&first_, &second_, &third_}) {
    if (*held) return held->address();
  }
  return nullptr;
}

IID CVolumeClient::GetInterfaceId() const {
  if (first_) return kIVolumeClient;
  if (second_) return kIVolumeClient2;
  return third_ ? kIVolumeClient3 : IID{};
}

int CVolumeClient::GetInterfaceLevel() const {
  if (third_) return 3;
  if (second_) return 2;
  return first_ ? 1 : 0;
}

}  // namespace volumeclient
