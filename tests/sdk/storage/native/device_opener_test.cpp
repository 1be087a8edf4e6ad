/*
 * Checks how devices are opened, on a simulated machine whose faults can make an open hang. The
 * plain functions are tested directly; CDeviceOpener is tested through the Opening fixture, which
 * hands opens to a worker thread and gives up on one that takes too long. Hang blocks the worker
 * on an event, and the tests set that event to choose when the late open returns.
 */
#include "sdk/storage/native/device_opener.h"

#include <set>

#include "base/event.h"
#include "sdk/storage/native/device_open.h"
#include "tests/sdk/storage/native/listener.h"

using basement::CUString;
using namespace machine;
using namespace storage;

namespace {

std::shared_ptr<Device> AddDevice(Machine& pc, const std::wstring& name,
                                  ULONG type = FILE_DEVICE_DISK, ULONG characteristics = 0) {
  const auto device = std::make_shared<Device>(name);
  device->device_type = type;
  device->characteristics = characteristics;
  pc.names().AddDevice(device);
  return device;
}

struct Opening {
  Opening() {
    AddDevice(pc, L"\\Device\\Good");
    AddDevice(pc, L"\\Device\\Slow");
  }

  // The path is both input and output: after a success it names the device that a link led to.
  NTSTATUS Open(const wchar_t* name) {
    path = name;
    return opener->OpenDevice(&handle, &path);
  }

  // Opens of the slow device run `action` and then hang until they are released.
  void Hang(std::function<void()> action = [] {}) {
    pc.faults().Before({.op = Op::kOpen, .name = L"Slow"}, [this, action](const Call&) {
      action();
      // Blocks the thread that performs the open, which is the opener's worker and not the test.
      release.Wait();
      return STATUS_SUCCESS;
    });
  }

  // Members are destroyed in reverse order, so the opener goes before the event and the machine
  // that its worker may still be using.
  Machine pc;
  test::Listener listener;
  base::Event release;
  std::optional<CDeviceOpener> opener{std::in_place};
  base::UniqueHandle handle;
  CUString path;
};

}  // namespace

TEST_CASE("opening: a link leads to its device, with the access that the device needs") {
  // The last value tells whether write access is expected: for removable media and CD drives on
  // XP, and on Windows 2000 even for a fixed disk.
  const std::tuple<Windows, ULONG, ULONG, bool> cases[] = {
      {Windows::kXp, FILE_DEVICE_DISK, 0, false},
      {Windows::kXp, FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA | FILE_FLOPPY_DISKETTE, true},
      {Windows::kXp, FILE_DEVICE_CD_ROM, FILE_REMOVABLE_MEDIA, true},
      {Windows::k2000, FILE_DEVICE_DISK, 0, true},
  };
  for (const auto& [windows, type, characteristics, writable] : cases) {
    Machine pc{windows};
    AddDevice(pc, L"\\Device\\Drive", type, characteristics);
    pc.names().AddLink(L"\\??\\IDE#Drive#{1}", L"\\Device\\Drive");
    base::UniqueHandle handle;
    // Differs from the link in prefix and in case, so both have to be bridged to find it.
    CUString path = L"\\\\?\\ide#drive#{1}";
    REQUIRE(OpenDeviceDirect(&handle, &path) == STATUS_SUCCESS);
    CHECK(path.str() == L"\\Device\\Drive");
    CHECK(((FileOf(handle.get())->access() & FILE_WRITE_DATA) != 0) == writable);
    // Handles used on the way to the device must be closed again.
    CHECK(pc.OpenHandles().size() == 1);
  }
}

TEST_CASE("opening: only a probe takes DOS paths and folders") {
  Machine pc;
  Volume& volume = pc.AddVolume(Format::kFat16);
  volume.MakeFolder(L"folder");
  CUString path = volume.Win32Path(L"folder");
  base::UniqueHandle handle;
  CHECK_FALSE(NT_SUCCESS(OpenDeviceDirect(&handle, &path)));
  CHECK(ProbeDevice(&path) == STATUS_SUCCESS);
  CHECK(path.str() == volume.NtPath(L"folder"));
  path = volume.Win32Path(L"missing");
  CHECK(ProbeDevice(&path) == STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_CASE_FIXTURE(Opening, "opener: one worker serves all, and hands a failure on") {
  std::set<DWORD> threads;
  pc.faults().Before({Op::kOpen}, [&](const Call&) {
    // Runs on whichever thread performs the open, so the set shows how many workers there were.
    threads.insert(GetCurrentThreadId());
    return STATUS_SUCCESS;
  });
  pc.names().AddLink(L"\\??\\Link", L"\\Device\\Good");
  CHECK(Open(L"\\Device\\Nothing") == STATUS_OBJECT_NAME_NOT_FOUND);
  CHECK_FALSE(handle);
  CHECK(Open(L"\\??\\Link") == STATUS_SUCCESS);
  CHECK(path.str() == L"\\Device\\Good");
  CHECK(Open(L"\\Device\\Slow") == STATUS_SUCCESS);
  REQUIRE(threads.size() == 1);
  CHECK_FALSE(threads.contains(GetCurrentThreadId()));

  // Ending an idle worker has to wake it and not poll for it, so a longer sleep on the test's
  // thread is reported.
  const Hook no_sleep = Intercept<decltype(Sleep)>(
      L"kernel32.dll", "Sleep", [main = GetCurrentThreadId()](auto original, DWORD time) {
        if (GetCurrentThreadId() == main && time > 1) ReportProblem(L"slept for an idle worker");
        original(time);
      });
  opener.reset();
}

TEST_CASE_FIXTURE(Opening, "opener: a device that hangs costs two seconds, and the next opens") {
  Hang();
  const DWORD start = GetTickCount();
  CHECK(Open(L"\\Device\\Slow") == STATUS_TIMEOUT);
  // The tick count moves in coarse steps, so the limit lies a little below two seconds.
  CHECK(GetTickCount() - start >= 1900);
  CHECK_FALSE(handle);
  CHECK(test::LastErrorIs(SourceFile::kDeviceOpener, StorageError::kAborted));
  const auto traced = listener.Traced(StorageMessage::kTextLine);
  REQUIRE(traced.size() == 1);
  CHECK(traced[0].starts_with(L"open device wait("));
  CHECK(traced[0].ends_with(L") \\Device\\Slow"));

  // The first worker is still blocked in its open, so another one has to serve this.
  REQUIRE(Open(L"\\Device\\Good") == STATUS_SUCCESS);
  CHECK(FileOf(handle.get())->Name() == L"\\Device\\Good");

  SUBCASE("it hangs for good") {}
  SUBCASE("it answers late, and its handle goes to nobody") {
    base::Event opened;
    // The query on the slow device shows that its late open has come through. Without waiting for
    // it, the next open could run too early to prove anything.
    pc.faults().Before({.op = Op::kQueryVolume, .name = L"Slow"}, [&](const Call&) {
      opened.Set();
      return STATUS_SUCCESS;
    });
    release.Set();
    opened.Wait();
    REQUIRE(Open(L"\\Device\\Good") == STATUS_SUCCESS);
    CHECK(FileOf(handle.get())->Name() == L"\\Device\\Good");
    // The fault refers to the local event, so the worker must be gone before this scope ends.
    opener.reset();
  }
}

TEST_CASE_FIXTURE(Opening, "opener: a worker that hangs has ended before its record goes") {
  Hang();
  REQUIRE(Open(L"\\Device\\Slow") == STATUS_TIMEOUT);
  // Termination does not wait for the thread: here its open returns just then.
  base::UniqueHandle worker;
  const Hook late_end = Intercept<decltype(NtTerminateThread)>(
      L"ntdll.dll", "NtTerminateThread", [&](auto original, HANDLE thread, NTSTATUS status) {
        // A thread that ends itself passes through; only the opener's call on its worker is
        // replaced.
        if (thread == nullptr || thread == NtCurrentThread()) return original(thread, status);
        // The opener may close its own handle, so the test keeps one to wait on.
        REQUIRE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), worker.put(),
                                SYNCHRONIZE, FALSE, 0));
        release.Set();
        return STATUS_SUCCESS;
      });
  opener.reset();
  REQUIRE(worker);
  // A wait of zero passes only if the thread had ended by the time the reset returned.
  CHECK(WaitForSingleObject(worker.get(), 0) == WAIT_OBJECT_0);
}

TEST_CASE_FIXTURE(Opening, "opener: cancelling ends the wait, and it serves again afterwards") {
  Hang([] { basement::CCommuncation::Instance().Cancel(); });
  CHECK(Open(L"\\Device\\Slow") == STATUS_REQUEST_ABORTED);
  // The cancellation stays in force, even for a device that would open at once, until a new
  // operation begins.
  CHECK(Open(L"\\Device\\Good") == STATUS_REQUEST_ABORTED);
  CHECK_FALSE(handle);
  basement::BeginOperation();
  CHECK(Open(L"\\Device\\Good") == STATUS_SUCCESS);
  // The first worker hung until here, so the open above succeeded without it.
  release.Set();
}
