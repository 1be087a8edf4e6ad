// What it takes to add a device to the machine:
//
//   const auto device = std::make_shared<Device>(L"\\Device\\Example");
//   device->OnControl(IOCTL_EXAMPLE, [](Control& control) { return control.Reply(ULONG{7}); });
//   pc.names().AddDevice(device);
//
// Devices, their files and their control handlers are called under the machine's lock, one call at
// a time, and must not wait (Faults::Before may). They return a status or throw a Refusal.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/lock.h"
#include "base/nt.h"
#include "tests/machine/protocol/refusal.h"

namespace machine {

// Holds the machine's lock, which may be taken again by its holder.
class Exclusive : base::ScopedLock {
 public:
  Exclusive();
};

// Fails the test when the machine ends. From any thread.
void ReportProblem(const std::wstring& text);
// Takes the problems reported so far, which then fail nothing.
std::vector<std::wstring> TakeProblems();

// The caller's buffer for an answer.
struct Answer {
  base::MutableByteSpan output;
  size_t returned = 0;

  // All of it, or nothing and `too_small`.
  NTSTATUS ReplyBytes(base::ByteSpan bytes, NTSTATUS too_small = STATUS_BUFFER_TOO_SMALL);
  template <base::Plain T>
  NTSTATUS Reply(const T& value, NTSTATUS too_small = STATUS_BUFFER_TOO_SMALL) {
    return ReplyBytes(base::BytesOf(value), too_small);
  }
  // As much as fits, with STATUS_BUFFER_OVERFLOW if that is not all; `too_small` below `minimum`.
  NTSTATUS ReplyPartly(base::ByteSpan bytes, size_t minimum,
                       NTSTATUS too_small = STATUS_BUFFER_TOO_SMALL);
};

class File;

// A device or file-system control. The access that its code demands has been checked.
struct Control : Answer {
  File& file;
  ULONG code;
  base::ByteSpan input;  // a copy: writing the output does not change it

  // Refuses an input that is too short.
  template <base::Plain T>
  T Input(NTSTATUS too_short = STATUS_INVALID_PARAMETER) const {
    if (input.size() < sizeof(T)) throw Refusal{too_short};
    return base::ByteReader{input}.Read<T>();
  }
};

struct OpenRequest {
  std::wstring path{};     // what follows the device's name: empty, or with a leading backslash
  ACCESS_MASK access = 0;  // generic rights are mapped
  ULONG share = 0;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;
  ULONG attributes = 0;
  ULONG_PTR outcome = FILE_OPENED;  // for the device to change
  // For a name given relative to an open file of this device: that file, and the name as given.
  // `path` holds the two joined, for the record; a device that can, looks up `relative` within
  // the object that `within` stands for, whatever it is called by now.
  std::shared_ptr<const File> within{};
  std::wstring relative{};
};

// Thrown by Device::Open to have another NT path opened instead, which may be one of Wine's.
struct Reparse {
  std::wstring path;
};

struct Transfer {
  uint64_t offset;
  ULONG key = 0;
  size_t done = 0;
};

struct Listing : Answer {
  ULONG info_class;
  bool single_entry;
  bool restart;
  std::wstring mask;
};

struct RangeLock {
  uint64_t offset;
  uint64_t length;
  ULONG key;
  bool exclusive;
};

class Device;

// What a handle stands for. Access rights are checked before these are called. Unless overridden,
// controls go to the device and the rest is refused.
class File {
 public:
  File(std::shared_ptr<Device> device, const OpenRequest& request);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  Device& device() const { return *device_; }
  ACCESS_MASK access() const { return access_; }
  ULONG share() const { return share_; }
  ULONG options() const { return options_; }

  // What follows the device's name in the object's name.
  virtual std::wstring Path() const { return {}; }
  std::wstring Name() const;

  virtual NTSTATUS Read(Transfer& transfer, base::MutableByteSpan buffer);
  virtual NTSTATUS Write(Transfer& transfer, base::ByteSpan data);
  virtual NTSTATUS Flush();
  virtual NTSTATUS HandleControl(Control& control);
  virtual NTSTATUS QueryInformation(ULONG info_class, Answer& answer);
  virtual NTSTATUS SetInformation(ULONG info_class, base::ByteSpan input);
  virtual NTSTATUS QueryVolume(ULONG info_class, Answer& answer);
  virtual NTSTATUS SetVolume(ULONG info_class, base::ByteSpan input);
  virtual NTSTATUS QueryDirectory(Listing& listing);
  virtual NTSTATUS LockRange(const RangeLock& lock);
  virtual NTSTATUS UnlockRange(const RangeLock& lock);
  // A self-relative security descriptor. Unless overridden, these fail the test.
  virtual NTSTATUS QuerySecurity(base::Bytes& descriptor);
  virtual NTSTATUS SetSecurity(base::Bytes descriptor);
  // Its last handle has been closed.
  virtual void Close() {}

  // Transfer::offset of a write that appends.
  static constexpr uint64_t kEndOfFile = ~uint64_t{0};

  uint64_t position = 0;

 protected:
  // Reports a request that the machine does not know, and gives the status to refuse it with.
  NTSTATUS Unknown(const wchar_t* what, ULONG code) const;

 private:
  std::shared_ptr<Device> device_;
  ACCESS_MASK access_;
  ULONG share_;
  ULONG options_;
};

class Device : public std::enable_shared_from_this<Device> {
 public:
  explicit Device(std::wstring name) : name_(std::move(name)) {}
  virtual ~Device() = default;

  const std::wstring& name() const { return name_; }

  // Gives a plain File unless overridden.
  virtual std::shared_ptr<File> Open(OpenRequest& request);

  // Teaches this one device a control code, or replaces its answer.
  void OnControl(ULONG code, std::function<NTSTATUS(Control&)> handler);
  // Makes a code known and unsupported.
  void RefuseControl(ULONG code, NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST);

  NTSTATUS HandleControl(Control& control);

  // The answer to FileFsDeviceInformation.
  ULONG device_type = FILE_DEVICE_UNKNOWN;
  ULONG characteristics = 0;

 protected:
  // For a code without a handler from OnControl. Reports a problem unless overridden.
  virtual NTSTATUS OtherControl(Control& control);

 private:
  std::wstring name_;
  std::map<ULONG, std::function<NTSTATUS(Control&)>> controls_;
};

// A new handle of this process for the file. NtClose, NtDuplicateObject and NtQueryObject know it.
HANDLE NewHandle(std::shared_ptr<File> file);
// Null for a handle that is not the machine's.
std::shared_ptr<File> FileOf(HANDLE handle);

}  // namespace machine
