#include "tests/machine/services/com.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "base/text.h"
#include "tests/machine/machine.h"
#include "tests/support/test.h"

// One entry of 10 bytes for each slot: it pushes its number, has the call carried out on an
// aligned stack, and removes as many bytes from the stack as the method's table row declares.
asm(R"(
  .text
  .globl _MachineComEntries
_MachineComEntries:
  .set slot, 0
  .rept 128
  .byte 0x68
  .long slot
  .byte 0xE9
  .long 1f - . - 4
  .set slot, slot + 1
  .endr
1:
  mov %esp, %eax
  and $-16, %esp
  sub $8, %esp
  push %eax
  push %eax
  call _MachineComCall
  mov 4(%esp), %esp
  add $4, %esp
  pop %ecx
  add %edx, %esp
  jmp *%ecx
)");
extern "C" uint8_t MachineComEntries[];

namespace machine {

struct ComRuntime::Proxy {
  const void* const* table;
  ComRuntime* runtime;  // null once the machine has gone
  std::shared_ptr<ComObject> object;
  const ComInterface* methods;  // null for IUnknown and for a stream
  DWORD apartment;
  ULONG references = 1;
};

namespace {

using Proxy = ComRuntime::Proxy;

constexpr size_t kSlots = 128;
constexpr size_t kEntrySize = 10;
enum UnknownSlot { kQueryInterface, kAddRef, kRelease };

// A single-threaded apartment goes by the id of its thread.
constexpr DWORD kMultithreaded = 0;
constexpr DWORD kNoApartment = 1;
constexpr uint8_t kFreedMemory = 0xDD;

// The runtime of the machine that lives, for the one function that stands in for CoCancelCall.
std::atomic<ComRuntime*> cancelling_runtime = nullptr;

HRESULT WINAPI CancelCallOfRuntime(DWORD thread, ULONG) {
  ComRuntime* const runtime = cancelling_runtime;
  return runtime ? runtime->CancelCall(thread) : CO_E_CANCEL_DISABLED;
}

const void* const* Table() {
  static const auto table = [] {
    std::array<const void*, kSlots> entries{};
    for (size_t slot = 0; slot < kSlots; ++slot) {
      entries[slot] = MachineComEntries + slot * kEntrySize;
    }
    return entries;
  }();
  return table.data();
}

Proxy* AsProxy(void* object) {
  const bool is_ours = object && *static_cast<const void* const**>(object) == Table();
  return is_ours ? static_cast<Proxy*>(object) : nullptr;
}

DWORD CurrentApartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return kNoApartment;
  return type == APTTYPE_MTA ? kMultithreaded : GetCurrentThreadId();
}

HRESULT CheckUsable(const Proxy& proxy) {
  if (!proxy.runtime || proxy.references == 0) return RPC_E_DISCONNECTED;
  const DWORD apartment = CurrentApartment();
  if (apartment == kNoApartment) return CO_E_NOTINITIALIZED;
  return apartment == proxy.apartment ? S_OK : RPC_E_WRONG_THREAD;
}

HRESULT Query(const Proxy& proxy, const GUID& id, void** result) {
  *result = proxy.runtime->NewReference(proxy.object, id);
  return *result ? S_OK : E_NOINTERFACE;
}

ULONG Release(Proxy& proxy) {
  if (proxy.references > 0 && --proxy.references == 0) proxy.object = nullptr;
  return proxy.references;
}

HRESULT CallUnknown(Proxy& proxy, int slot, const uint8_t* stack, size_t& popped) {
  if (slot == kAddRef) return ++proxy.references;
  if (slot == kRelease) return Release(proxy);
  popped = 2 * sizeof(void*);
  ComArguments arguments{{stack, popped}};
  const GUID& id = *arguments.Read<const GUID*>();
  void** const result = arguments.Read<void**>();
  *result = nullptr;
  const HRESULT usable = CheckUsable(proxy);
  return usable == S_OK ? Query(proxy, id, result) : usable;
}

}  // namespace

// The low half is the result, the high half the number of bytes to take off the stack.
extern "C" uint64_t MachineComCall(const uint32_t* frame) {
  enum { kSlot, kReturnAddress, kThis, kArguments };
  size_t popped = 0;
  const HRESULT result =
      ComRuntime::Dispatch(*reinterpret_cast<Proxy*>(frame[kThis]), frame[kSlot],
                           reinterpret_cast<const uint8_t*>(frame + kArguments), popped);
  return uint64_t{popped + sizeof(void*)} << 32 | static_cast<uint32_t>(result);
}

void Require(bool condition, const wchar_t* what) {
  if (condition) return;
  ReportProblem(base::Format(L"A service expected %s", what));
  throw Refusal{E_INVALIDARG};
}

GUID Guid(const wchar_t* text) {
  GUID guid{};
  IIDFromString(text, &guid);
  return guid;
}

std::shared_ptr<IUnknown> HoldSink(IUnknown* client, const GUID& interface_id) {
  IUnknown* sink = nullptr;
  Require(client && client->QueryInterface(interface_id, reinterpret_cast<void**>(&sink)) == S_OK,
          L"a notification sink");
  return {sink, [](IUnknown* held) { held->Release(); }};
}

base::MutableByteSpan ComArguments::OutRecord(size_t size) {
  const base::MutableByteSpan record{&Out<uint8_t>(size), size};
  std::ranges::fill(record, 0);
  return record;
}

base::ByteSpan ComArguments::In(size_t size) {
  const void* const pointer = Read<const void*>();
  Require(pointer && !IsBadReadPtr(pointer, size), L"a readable argument");
  return base::AsBytes(pointer, size);
}

ComRuntime::ComRuntime(Machine&) {
  InterceptCreation();
  InterceptMarshalling();
  InterceptCancellation();
  cancelling_runtime = this;
  hooks_.push_back(Intercept<decltype(CoTaskMemFree)>(L"ole32.dll", "CoTaskMemFree",
                                                      [this](auto original, void* block) {
                                                        if (!Free(block)) original(block);
                                                      }));
}

ComRuntime::~ComRuntime() {
  hooks_.clear();
  cancelling_runtime = nullptr;
  if (const int left = references()) ReportProblem(base::Format(L"%d references are left", left));
  if (const int left = task_blocks()) {
    ReportProblem(base::Format(L"%d blocks of task memory are left", left));
  }
  for (Proxy* const proxy : proxies_) proxy->runtime = nullptr;
  for (const auto& [address, block] : blocks_) {
    if (block.freed) CoTaskMemFree(const_cast<void*>(address));
  }
}

void ComRuntime::InterceptCreation() {
  hooks_.push_back(Intercept<decltype(CoCreateInstanceEx)>(
      L"ole32.dll", "CoCreateInstanceEx",
      [this](auto original, REFCLSID id, IUnknown* outer, DWORD context, COSERVERINFO* server,
             DWORD count, MULTI_QI* requests) {
        if (context & CLSCTX_LOCAL_SERVER) return Create(id, {requests, count});
        return original(id, outer, context, server, count, requests);
      }));
  hooks_.push_back(Intercept<decltype(CoCreateInstance)>(
      L"ole32.dll", "CoCreateInstance",
      [this](auto original, REFCLSID id, IUnknown* outer, DWORD context, REFIID iid, void** out) {
        if (!(context & CLSCTX_LOCAL_SERVER)) return original(id, outer, context, iid, out);
        MULTI_QI request{&iid, nullptr, S_OK};
        const HRESULT result = Create(id, {&request, 1});
        *out = request.pItf;
        return result;
      }));
}

// A stream is one more proxy to the object, with no methods.
void ComRuntime::InterceptMarshalling() {
  hooks_.push_back(Intercept<decltype(CoMarshalInterThreadInterfaceInStream)>(
      L"ole32.dll", "CoMarshalInterThreadInterfaceInStream",
      [](auto original, REFIID id, IUnknown* object, IStream** stream) {
        const Proxy* const proxy = AsProxy(object);
        if (!proxy) return original(id, object, stream);
        const Exclusive exclusive;
        *stream = nullptr;
        if (const HRESULT usable = CheckUsable(*proxy); usable != S_OK) return usable;
        return Query(*proxy, IID_IUnknown, reinterpret_cast<void**>(stream));
      }));
  hooks_.push_back(Intercept<decltype(CoGetInterfaceAndReleaseStream)>(
      L"ole32.dll", "CoGetInterfaceAndReleaseStream",
      [](auto original, IStream* stream, REFIID id, void** object) {
        Proxy* const proxy = AsProxy(stream);
        if (!proxy) return original(stream, id, object);
        const Exclusive exclusive;
        *object = nullptr;
        if (!proxy->runtime || proxy->references == 0) return RPC_E_DISCONNECTED;
        const HRESULT result =
            CurrentApartment() == kNoApartment ? CO_E_NOTINITIALIZED : Query(*proxy, id, object);
        Release(*proxy);
        return result;
      }));
}

// As from Windows 2000 on: a thread enables the cancellation of its calls, and any thread may then
// cancel the one that it has pending.
void ComRuntime::InterceptCancellation() {
  hooks_.push_back(Intercept<decltype(CoEnableCallCancellation)>(
      L"ole32.dll", "CoEnableCallCancellation", [this](auto, void* reserved) {
        if (reserved) return E_INVALIDARG;
        const base::ScopedLock locked{cancel_lock_};
        ++cancellations_[GetCurrentThreadId()].enabled;
        return S_OK;
      }));
  hooks_.push_back(Intercept<decltype(CoDisableCallCancellation)>(
      L"ole32.dll", "CoDisableCallCancellation", [this](auto, void* reserved) {
        if (reserved) return E_INVALIDARG;
        const base::ScopedLock locked{cancel_lock_};
        Cancellation& cancellation = cancellations_[GetCurrentThreadId()];
        if (cancellation.enabled == 0) return CO_E_CANCEL_DISABLED;
        --cancellation.enabled;
        return S_OK;
      }));
  // Wine's ole32 lacks CoCancelCall, which the library looks up there.
  hooks_.push_back(Intercept<decltype(GetProcAddress)>(
      L"kernel32.dll", "GetProcAddress", [](auto original, HMODULE module, const char* name) {
        const bool is_cancel_call = module == GetModuleHandleW(L"ole32.dll") && HIWORD(name) != 0 &&
                                    std::strcmp(name, "CoCancelCall") == 0;
        return is_cancel_call
                   ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CancelCallOfRuntime))
                   : original(module, name);
      }));
}

HRESULT ComRuntime::CancelCall(DWORD thread) {
  const base::ScopedLock locked{cancel_lock_};
  Cancellation& cancellation = cancellations_[thread];
  if (cancellation.enabled == 0) return CO_E_CANCEL_DISABLED;
  if (!cancellation.pending) return RPC_E_CALL_COMPLETE;
  cancellation.cancelled = true;
  return S_OK;
}

void ComRuntime::Serve(const GUID& class_id, std::shared_ptr<ComObject> object) {
  const Exclusive exclusive;
  std::erase_if(classes_, [&](const auto& served) { return served.first == class_id; });
  if (object) classes_.emplace_back(class_id, std::move(object));
}

HRESULT ComRuntime::Create(const GUID& class_id, std::span<MULTI_QI> requests) {
  const Exclusive exclusive;
  for (MULTI_QI& request : requests) request = {request.pIID, nullptr, E_NOINTERFACE};
  if (CurrentApartment() == kNoApartment) return CO_E_NOTINITIALIZED;
  const auto served =
      std::ranges::find_if(classes_, [&](const auto& entry) { return entry.first == class_id; });
  if (served == classes_.end()) return REGDB_E_CLASSNOTREG;

  size_t granted = 0;
  for (MULTI_QI& request : requests) {
    request.pItf = NewReference(served->second, *request.pIID);
    if (!request.pItf) continue;
    request.hr = S_OK;
    ++granted;
  }
  if (granted == 0) return E_NOINTERFACE;
  return granted == requests.size() ? S_OK : CO_S_NOTALLINTERFACES;
}

IUnknown* ComRuntime::NewReference(std::shared_ptr<ComObject> object, const GUID& interface_id) {
  // Proxies stay for good, so that a late call through one is answered and does not crash.
  static auto& all_proxies = *std::make_unique<std::deque<Proxy>>().release();

  const Exclusive exclusive;
  const auto found = std::ranges::find_if(
      *object, [&](const ComInterface& offered) { return offered.id == interface_id; });
  const ComInterface* const methods = found == object->end() ? nullptr : &*found;
  if (!methods && interface_id != IID_IUnknown) return nullptr;
  all_proxies.push_back({Table(), this, std::move(object), methods, CurrentApartment()});
  proxies_.push_back(&all_proxies.back());
  return reinterpret_cast<IUnknown*>(proxies_.back());
}

HRESULT ComRuntime::Dispatch(Proxy& proxy, int slot, const uint8_t* stack, size_t& popped) {
  std::optional<Exclusive> exclusive{std::in_place};
  if (proxy.references == 0) ReportProblem(L"An interface was used after its last release");
  if (slot <= kRelease) return CallUnknown(proxy, slot, stack, popped);

  const std::shared_ptr<ComObject> object = proxy.object;
  const ComMethod* method = nullptr;
  if (object && proxy.methods) {
    const auto found = std::ranges::find(proxy.methods->methods, slot, &ComMethod::slot);
    if (found != proxy.methods->methods.end()) method = &*found;
  }
  if (!method) {
    // Nobody knows what to take off the stack, so the caller may crash before the test can fail.
    std::fprintf(stderr, "A service was called at its unknown slot %d\n", slot);
    ReportProblem(base::Format(L"A service was called at its unknown slot %d", slot));
    return E_NOTIMPL;
  }
  popped = method->argument_bytes;
  if (const HRESULT usable = CheckUsable(proxy); usable != S_OK) return usable;
  ComRuntime& runtime = *proxy.runtime;
  ComArguments arguments{{stack, popped}};
  if (const auto hang = runtime.hangs_.find(method->name); hang != runtime.hangs_.end()) {
    const std::function<bool()> busy = hang->second;
    runtime.calls_.push_back(method->name);
    exclusive.reset();
    if (const HRESULT hung = runtime.HangUntilCancelled(method->name, busy); hung != S_OK) {
      return hung;
    }
    if (!method->waits) exclusive.emplace();
    return Run(*method, arguments);
  }
  if (method->waits) exclusive.reset();
  return runtime.Call(*method, arguments);
}

HRESULT ComRuntime::HangUntilCancelled(const std::string& method,
                                       const std::function<bool()>& busy) {
  constexpr DWORD kWhile = 10;
  const DWORD thread = GetCurrentThreadId();
  {
    const base::ScopedLock locked{cancel_lock_};
    Cancellation& cancellation = cancellations_[thread];
    if (cancellation.enabled == 0) {
      ReportProblem(test::FromUtf8(method + " would never return, and cannot be cancelled"));
      return RPC_E_CALL_CANCELED;
    }
    cancellation.pending = true;
  }
  for (;;) {
    {
      const base::ScopedLock locked{cancel_lock_};
      Cancellation& cancellation = cancellations_[thread];
      if (std::exchange(cancellation.cancelled, false)) {
        cancellation.pending = false;
        ++cancelled_calls_;
        return RPC_E_CALL_CANCELED;
      }
    }
    if (!busy()) {
      const base::ScopedLock locked{cancel_lock_};
      cancellations_[thread].pending = false;
      return S_OK;
    }
    WaitForSingleObject(GetCurrentThread(), kWhile);
  }
}

HRESULT ComRuntime::Call(const ComMethod& method, ComArguments& arguments) {
  {
    const Exclusive exclusive;
    calls_.push_back(method.name);
    if (const auto found = failures_.find(method.name); found != failures_.end()) {
      const HRESULT result = found->second.result;
      if (found->second.nth == 0) return result;
      if (--found->second.nth == 0) {
        failures_.erase(found);
        return result;
      }
    }
  }
  return Run(method, arguments);
}

HRESULT ComRuntime::Run(const ComMethod& method, ComArguments& arguments) {
  try {
    const HRESULT result = method.run(arguments);
    const bool all_read = arguments.ok() && arguments.remaining() == 0;
    if (SUCCEEDED(result) && !all_read) {
      ReportProblem(test::FromUtf8(method.name + " does not read the arguments that it declares"));
    }
    return result;
  } catch (const Refusal& refusal) {
    return refusal.status();
  } catch (const std::exception& error) {
    ReportProblem(test::FromUtf8(method.name + ": " + error.what()));
    return E_UNEXPECTED;
  }
}

void* ComRuntime::Allocate(base::ByteSpan content) {
  auto* const block = static_cast<uint8_t*>(CoTaskMemAlloc(std::max<size_t>(content.size(), 1)));
  std::ranges::copy(content, block);
  Watch(block, content.size());
  return block;
}

wchar_t* ComRuntime::AllocateText(std::wstring_view text) {
  const std::wstring terminated{text};
  return static_cast<wchar_t*>(
      Allocate(base::AsBytes(terminated.c_str(), (text.size() + 1) * sizeof(wchar_t))));
}

void ComRuntime::Watch(const void* block, size_t size) {
  const base::ScopedLock lock{memory_lock_};
  blocks_.emplace(block, Block{size});
}

// A freed block is spoiled and kept, so that a later use or a second free shows.
bool ComRuntime::Free(void* address) {
  bool twice = false;
  {
    const base::ScopedLock lock{memory_lock_};
    const auto found = blocks_.find(address);
    if (found == blocks_.end()) return false;
    twice = std::exchange(found->second.freed, true);
    std::memset(address, kFreedMemory, found->second.size);
  }
  if (twice) ReportProblem(L"A block of task memory was freed twice");
  return true;
}

int ComRuntime::references() const {
  const Exclusive exclusive;
  int count = 0;
  for (const Proxy* const proxy : proxies_) count += proxy->references;
  return count;
}

int ComRuntime::task_blocks() const {
  const base::ScopedLock lock{memory_lock_};
  return std::ranges::count_if(blocks_, [](const auto& entry) { return !entry.second.freed; });
}

std::vector<std::string> ComRuntime::TakeCalls() {
  const Exclusive exclusive;
  return std::exchange(calls_, {});
}

void ComRuntime::Fail(const std::string& method, HRESULT result, int nth) {
  const Exclusive exclusive;
  failures_[method] = {result, nth};
}

void ComRuntime::ClearFailures() {
  const Exclusive exclusive;
  failures_.clear();
  hangs_.clear();
}

void ComRuntime::Hang(const std::string& method, std::function<void()> waiting) {
  Delay(method, [waiting = std::move(waiting)] {
    waiting();
    return true;
  });
}

void ComRuntime::Delay(const std::string& method, std::function<bool()> busy) {
  const Exclusive exclusive;
  hangs_[method] = std::move(busy);
}

void ComRuntime::EndDelay(const std::string& method) {
  const Exclusive exclusive;
  hangs_.erase(method);
}

}  // namespace machine
