// COM services of the machine. Their objects are raw tables of slot numbers and argument sizes, so
// that they share no declaration, and no mistake, with the code that calls them:
//
//   const auto object = std::make_shared<ComObject>(ComObject{{kSomeInterface, {
//       {3, "GetSize", 4, [](ComArguments& in) { in.Out<ULONG>() = 7; return S_OK; }}}}});
//   pc.Equipment<ComRuntime>().Serve(kSomeClass, object);
//
// They behave as proxies to another process do: a pointer works only in the apartment that obtained
// it, and reaches another through CoMarshalInterThreadInterfaceInStream.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/lock.h"
#include "tests/machine/hook.h"

#include <objbase.h>

namespace machine {

class Machine;

// Fails the test and ends the method with E_INVALIDARG, unless the condition holds.
void Require(bool condition, const wchar_t* what);

// From its text with braces.
GUID Guid(const wchar_t* text);

// A reference to a client's notification sink, which must have the interface.
std::shared_ptr<IUnknown> HoldSink(IUnknown* client, const GUID& interface_id);

// The stack behind the interface pointer. A method must read all of it.
class ComArguments : public base::ByteReader {
 public:
  using ByteReader::ByteReader;

  // Reads a pointer to `count` values that the method may write.
  template <typename T>
  T& Out(size_t count = 1) {
    T* const pointer = Read<T*>();
    Require(pointer && !IsBadWritePtr(pointer, count * sizeof(T)), L"a writable out argument");
    return *pointer;
  }

  // Reads a pointer to a record of that size, and zeroes the record.
  base::MutableByteSpan OutRecord(size_t size);

  // Reads a pointer to that many bytes.
  base::ByteSpan In(size_t size);
};

struct ComMethod {
  int slot;
  std::string name;
  size_t argument_bytes;  // without the interface pointer
  // Runs under the machine's lock, unless it `waits`. It may throw a Refusal with an HRESULT.
  std::function<HRESULT(ComArguments&)> run;
  bool waits = false;
};

struct ComInterface {
  GUID id;
  std::vector<ComMethod> methods;
};

using ComObject = std::vector<ComInterface>;

// Every machine has one. It knows no class of a local server but those that it is given. At its end
// the test fails if a reference or a block of task memory is left.
class ComRuntime {
 public:
  explicit ComRuntime(Machine& pc);
  ~ComRuntime();

  // What CoCreateInstance and CoCreateInstanceEx give for the class. Null takes it away.
  void Serve(const GUID& class_id, std::shared_ptr<ComObject> object);

  // A reference for the calling thread's apartment. Null when the object lacks the interface.
  IUnknown* NewReference(std::shared_ptr<ComObject> object, const GUID& interface_id);

  // Task memory that the caller must free, once. A text gets its terminator.
  void* Allocate(base::ByteSpan content);
  wchar_t* AllocateText(std::wstring_view text);
  // The same duty for task memory that the caller has passed in.
  void Watch(const void* block, size_t size);

  int references() const;
  int task_blocks() const;

  // The names of the methods called since the last time, the failed ones too.
  std::vector<std::string> TakeCalls();
  // The method does nothing and answers `result`: the n-th call from now on, or with 0 every one.
  void Fail(const std::string& method, HRESULT result = E_FAIL, int nth = 0);
  void ClearFailures();
  // The method's calls from now on never return, as those of a service that hangs, unless another
  // thread cancels them with CoCancelCall: then they fail with RPC_E_CALL_CANCELED. Meanwhile
  // `waiting` runs now and then on the caller's thread. A call on a thread that has not enabled
  // cancellation fails the test at once, as it would hang the test.
  void Hang(
      const std::string& method, std::function<void()> waiting = [] {});
  // The same while `busy` holds, which runs now and then on the caller's thread; then the call is
  // carried out, but not failed.
  void Delay(const std::string& method, std::function<bool()> busy);
  // The method's calls from now on are carried out at once again.
  void EndDelay(const std::string& method);
  // The calls that hung and were cancelled.
  int cancelled_calls() const { return cancelled_calls_; }
  // What CoCancelCall does, with a time-out of 0.
  HRESULT CancelCall(DWORD thread);

  struct Proxy;
  // Carries out a call through a proxy's table. `popped` receives the size of the arguments.
  static HRESULT Dispatch(Proxy& proxy, int slot, const uint8_t* arguments, size_t& popped);

 private:
  struct Failure {
    HRESULT result;
    int nth;
  };
  struct Block {
    size_t size;
    bool freed = false;
  };

  // Whether a thread may have its calls cancelled, and whether one of them has been.
  struct Cancellation {
    int enabled = 0;
    bool pending = false;
    bool cancelled = false;
  };

  void InterceptCreation();
  void InterceptMarshalling();
  void InterceptCancellation();
  // S_OK once `busy` no longer holds.
  HRESULT HangUntilCancelled(const std::string& method, const std::function<bool()>& busy);
  HRESULT Create(const GUID& class_id, std::span<MULTI_QI> requests);
  HRESULT Call(const ComMethod& method, ComArguments& arguments);
  static HRESULT Run(const ComMethod& method, ComArguments& arguments);
  bool Free(void* block);

  std::vector<std::pair<GUID, std::shared_ptr<ComObject>>> classes_;
  std::vector<Proxy*> proxies_;
  mutable base::CriticalSection memory_lock_;  // any thread of the process frees task memory
  std::map<const void*, Block> blocks_;
  std::vector<std::string> calls_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, std::function<bool()>> hangs_;  // true while busy
  base::CriticalSection cancel_lock_;  // not the machine's, which a hanging call does not hold
  std::map<DWORD, Cancellation> cancellations_;  // by thread
  std::atomic<int> cancelled_calls_ = 0;
  std::vector<Hook> hooks_;
};

// Calls a slot of an object of the code under test, such as its notification sink.
template <typename... Arguments>
HRESULT CallSlot(IUnknown* object, int slot, Arguments... arguments) {
  using Method = HRESULT(WINAPI*)(IUnknown*, Arguments...);
  return (*reinterpret_cast<Method**>(object))[slot](object, arguments...);
}

}  // namespace machine
