/*
 * Keeps the list of calls and decides which of them a fault strikes. Both sides pick calls with
 * Match::Selects and guard their lists with the machine's lock, which Strike gives up before it
 * runs actions.
 */
#include "tests/machine/calls.h"

#include "base/text.h"
#include "tests/machine/device.h"
#include "tests/support/test.h"

namespace machine {

bool Match::Selects(const Call& call) const {
  // Without a code the call's own is compared with itself, so any code matches.
  return call.op == op && call.code == code.value_or(call.code) &&
         base::EndsWithIgnoreCase(call.name, name);
}

std::vector<Call> Record::All() const {
  const Exclusive exclusive;
  return calls_;
}

std::vector<Call> Record::Find(const Match& match) const {
  const Exclusive exclusive;
  std::vector<Call> found;
  for (const Call& call : calls_) {
    if (match.Selects(call)) found.push_back(call);
  }
  return found;
}

std::vector<Call> Record::WritesAndFlushes(const std::wstring& name) const {
  std::vector<Call> found = All();
  std::erase_if(found, [&](const Call& call) {
    return (call.op != Op::kWrite && call.op != Op::kFlush) || !NT_SUCCESS(call.status) ||
           !base::EndsWithIgnoreCase(call.name, name);
  });
  return found;
}

std::string Record::Passes(const std::wstring& name) const {
  std::string text;
  std::string previous;
  for (const Call& call : WritesAndFlushes(name)) {
    const std::string word = call.op == Op::kFlush ? "flush"
                             : call.fill           ? test::ToHex(base::BytesOf(*call.fill))
                                                   : "??";
    // Equal writes in a row merge, but each flush counts: 00, 00, flush, flush gives "00 flush
    // flush".
    if (word != previous || call.op == Op::kFlush) text += (text.empty() ? "" : " ") + word;
    previous = word;
  }
  return text;
}

void Record::Clear() {
  const Exclusive exclusive;
  calls_.clear();
}

void Record::Add(Call call) {
  const Exclusive exclusive;
  calls_.push_back(std::move(call));
}

const Fault& Faults::Fail(const Match& match, NTSTATUS status) {
  return Before(match, [status](const Call&) { return status; });
}

const Fault& Faults::Pend(const Match& match) { return Fail(match, STATUS_PENDING); }

const Fault& Faults::Before(const Match& match, std::function<NTSTATUS(const Call&)> action) {
  const Exclusive exclusive;
  // A list never moves its elements, so the reference handed out survives later additions.
  Fault& fault = faults_.emplace_back();
  fault.match_ = match;
  fault.action_ = std::move(action);
  return fault;
}

void Faults::Clear() {
  const Exclusive exclusive;
  // Only the action goes; the entry stays, because callers may still hold a reference to it and
  // read its hits.
  for (Fault& fault : faults_) fault.action_ = nullptr;
}

NTSTATUS Faults::Strike(const Call& call) {
  std::vector<std::function<NTSTATUS(const Call&)>> actions;
  {
    const Exclusive exclusive;
    for (Fault& fault : faults_) {
      if (!fault.action_ || !fault.match_.Selects(call)) continue;
      // With nth = 2 the first match counts 1 and passes, the second strikes, and the third counts
      // 3 and passes. With 0 each match strikes.
      if (++fault.seen_ != fault.match_.nth && fault.match_.nth != 0) continue;
      ++fault.hits_;
      actions.push_back(fault.action_);
    }
  }
  NTSTATUS verdict = STATUS_SUCCESS;
  for (const auto& action : actions) {
    const NTSTATUS status = action(call);
    // Pending is only remembered, so a later action can still fail the call; the first failure
    // ends the loop.
    if (status == STATUS_PENDING) {
      verdict = status;
    } else if (status != STATUS_SUCCESS) {
      return status;
    }
  }
  return verdict;
}

}  // namespace machine
