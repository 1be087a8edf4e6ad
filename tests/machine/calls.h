// The calls that reach the machine's devices: a record of them, and faults on request.
// What a test does through Disk and Volume themselves is neither recorded nor disturbed.
#pragma once

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/nt.h"

namespace machine {

enum class Op {
  kOpen,  // also by NtDeleteFile and NtQueryAttributesFile
  kRead,
  kWrite,
  kFlush,
  kControl,  // device and file-system controls
  kQueryInformation,
  kSetInformation,
  kQueryVolume,
  kSetVolume,
  kQueryDirectory,
  kLockRange,
  kUnlockRange,
  kClose,  // recorded only: it cannot be made to fail
};

struct Call {
  Op op;
  // The device's own name and the path on it: \Device\HarddiskVolume10\folder\file.txt:stream
  std::wstring name{};
  // The control code, the information class, or the options of an open.
  ULONG code = 0;
  // Of a read, a write or a range lock, within what `name` names.
  uint64_t offset = 0;
  uint64_t length = 0;
  // The first bytes of a write (16 at most) or of the input of a control or a setting (600).
  base::Bytes head{};
  // The value of all bytes of a write, if they are all the same.
  std::optional<uint8_t> fill{};
  NTSTATUS status = STATUS_SUCCESS;
};

// Selects calls: {Op::kWrite}, {.op = Op::kControl, .code = FSCTL_MOVE_FILE, .nth = 2}.
struct Match {
  Op op;
  std::optional<ULONG> code{};
  // How the call's name ends, in any case. Empty for every name.
  std::wstring name{};
  // For a fault: only the n-th such call from now on, counted from 1. 0 for every one.
  int nth = 0;

  bool Selects(const Call& call) const;
};

class Record {
 public:
  // In the order in which they were carried out, the failed ones too.
  std::vector<Call> All() const;
  std::vector<Call> Find(const Match& match) const;
  // The successful writes and flushes whose name ends so.
  std::vector<Call> WritesAndFlushes(const std::wstring& name = {}) const;
  // The same in short: "00 flush ff flush ?? flush". Writes in a row with the same fill are one
  // word, and "??" stands for mixed bytes.
  std::string Passes(const std::wstring& name = {}) const;

  void Clear();
  void Add(Call call);

 private:
  std::vector<Call> calls_;
};

class Fault {
 public:
  // How often it has struck. A loop over `nth` ends when this stays 0.
  int hits() const { return hits_; }

 private:
  friend class Faults;
  Match match_{};
  std::function<NTSTATUS(const Call&)> action_;
  int seen_ = 0;
  int hits_ = 0;
};

// Bad sectors are Area::AddBadSectors. A Fault stays valid as long as the machine.
class Faults {
 public:
  // The call has no effect and answers `status`.
  const Fault& Fail(const Match& match, NTSTATUS status = STATUS_IO_DEVICE_ERROR);
  // The call answers STATUS_PENDING, and its status block is filled in when its handle is awaited.
  const Fault& Pend(const Match& match);
  // A copy of the action runs before the call, on its thread and with no lock held: it may wait,
  // and so make the call hang, or change the machine under the caller. It returns STATUS_SUCCESS to
  // let the call go on, STATUS_PENDING to act as Pend, or the status to fail with.
  const Fault& Before(const Match& match, std::function<NTSTATUS(const Call&)> action);

  // No fault strikes any more.
  void Clear();

  // What the faults make of a call that is about to be carried out; as the action of Before.
  NTSTATUS Strike(const Call& call);

 private:
  std::list<Fault> faults_;
};

}  // namespace machine
