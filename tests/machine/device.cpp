/*
 * Supplies the machine's lock, the list of problems and the default behaviour of files and
 * devices. A control goes from the File to its Device, which looks for a registered handler and
 * otherwise calls OtherControl. Requests that nobody has taught the machine are reported as
 * problems as well as refused, whereas the plain defaults of File just return a status.
 */
#include "tests/machine/device.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace machine {
namespace {

base::CriticalSection& MachineLock() {
  // Built at the first call, so static objects of other source files can take the lock while they
  // are being constructed.
  static base::CriticalSection lock;
  return lock;
}

std::vector<std::wstring> problems;

}  // namespace

Exclusive::Exclusive() : ScopedLock(MachineLock()) {}

void ReportProblem(const std::wstring& text) {
  const Exclusive exclusive;
  // A text is kept once, so a request repeated in a loop does not fill the list.
  if (std::ranges::find(problems, text) == problems.end()) problems.push_back(text);
}

std::vector<std::wstring> TakeProblems() {
  const Exclusive exclusive;
  return std::exchange(problems, {});
}

NTSTATUS Answer::ReplyBytes(base::ByteSpan bytes, NTSTATUS too_small) {
  // With the full size as the minimum, a partial copy cannot happen.
  return ReplyPartly(bytes, bytes.size(), too_small);
}

NTSTATUS Answer::ReplyPartly(base::ByteSpan bytes, size_t minimum, NTSTATUS too_small) {
  if (output.size() < minimum) return too_small;
  // For 100 bytes with a minimum of 8, a buffer of 4 gets too_small and nothing is copied, one of
  // 40 gets 40 bytes and STATUS_BUFFER_OVERFLOW, and one of 100 or more gets everything and
  // STATUS_SUCCESS.
  returned = std::min(bytes.size(), output.size());
  std::ranges::copy(bytes.first(returned), output.begin());
  return returned < bytes.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

File::File(std::shared_ptr<Device> device, const OpenRequest& request)
    : device_(std::move(device)),
      access_(request.access),
      share_(request.share),
      options_(request.options) {}

std::wstring File::Name() const { return device_->name() + Path(); }

NTSTATUS File::Read(Transfer&, base::MutableByteSpan) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::Write(Transfer&, base::ByteSpan) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::Flush() { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::HandleControl(Control& control) { return device_->HandleControl(control); }
NTSTATUS File::QueryInformation(ULONG, Answer&) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::SetInformation(ULONG, base::ByteSpan) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::SetVolume(ULONG, base::ByteSpan) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::QueryDirectory(Listing&) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::LockRange(const RangeLock&) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::UnlockRange(const RangeLock&) { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS File::QuerySecurity(base::Bytes&) { return Unknown(L"a security query", 0); }
NTSTATUS File::SetSecurity(base::Bytes) { return Unknown(L"a security setting", 0); }

NTSTATUS File::QueryVolume(ULONG info_class, Answer& answer) {
  // The one class that any file can answer, since it needs just the two public fields of the
  // device.
  if (info_class != FileFsDeviceInformation) return STATUS_INVALID_DEVICE_REQUEST;
  return answer.Reply(FILE_FS_DEVICE_INFORMATION{device_->device_type, device_->characteristics},
                      STATUS_INFO_LENGTH_MISMATCH);
}

NTSTATUS File::Unknown(const wchar_t* what, ULONG code) const {
  ReportProblem(
      base::Format(L"the machine does not know %s 0x%lX on %s", what, code, Name().c_str()));
  return STATUS_INVALID_DEVICE_REQUEST;
}

std::shared_ptr<File> Device::Open(OpenRequest& request) {
  // shared_from_this needs a device that a shared_ptr already owns, hence make_shared for devices.
  // The file then keeps its device alive.
  return std::make_shared<File>(shared_from_this(), request);
}

void Device::OnControl(ULONG code, std::function<NTSTATUS(Control&)> handler) {
  const Exclusive exclusive;
  // Assignment replaces an earlier handler for the same code, so the last registration counts.
  controls_[code] = std::move(handler);
}

void Device::RefuseControl(ULONG code, NTSTATUS status) {
  // A handler that only refuses still keeps the code away from OtherControl, so no problem is
  // reported.
  OnControl(code, [status](Control&) { return status; });
}

NTSTATUS Device::HandleControl(Control& control) {
  const auto handler = controls_.find(control.code);
  // Registered handlers come first, even before a derived device's own OtherControl, so a test can
  // override a built-in answer.
  return handler != controls_.end() ? handler->second(control) : OtherControl(control);
}

NTSTATUS Device::OtherControl(Control& control) {
  ReportProblem(
      base::Format(L"the machine does not know control 0x%lX on %s", control.code, name_.c_str()));
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace machine
