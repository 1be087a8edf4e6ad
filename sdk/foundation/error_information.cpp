#include "sdk/foundation/error_information.h"

#include <algorithm>
#include <cwchar>

#include "sdk/foundation/communication.h"
#include "sdk/foundation/singleton.h"

namespace basement {
namespace {

constexpr wchar_t kSeparator[] = L".";

// The numbers of an error text, in order.
using Numbers = std::array<uint32_t, 4>;

Numbers ToNumbers(const ErrorInformation& record) {
  return {static_cast<uint32_t>(record.status), uint32_t{record.module} << 16 | record.file,
          static_cast<uint32_t>(record.line), static_cast<uint32_t>(record.code)};
}

ErrorInformation ToRecord(const Numbers& numbers) {
  const auto [status, origin, line, code] = numbers;
  return {static_cast<NTSTATUS>(status), HIWORD(origin), LOWORD(origin), static_cast<int32_t>(line),
          static_cast<int32_t>(code)};
}

}  // namespace

bool ErrorInformation::HasError() const { return *this != ErrorInformation{.status = status}; }

CUString ErrorInformation::Format() const {
  CUString text;
  for (const uint32_t number : ToNumbers(*this)) {
    if (!text.IsEmpty()) text += kSeparator;
    text.AppendNumber(number, 0, Padding::kZeros, Radix::kHexadecimal);
  }
  return text;
}

CUString ErrorInformation::Format(NTSTATUS status, uint16_t module, uint16_t file, int32_t line,
                                  int32_t code) {
  return ErrorInformation{status, module, file, line, code}.Format();
}

ErrorInformation ErrorInformation::Parse(const CUString& text) {
  std::list<CUString> pieces;
  text.Split(kSeparator, &pieces);
  Numbers numbers = ToNumbers({});
  pieces.resize(std::min(pieces.size(), numbers.size()));
  std::ranges::transform(pieces, numbers.begin(), [](const CUString& piece) {
    return std::wcstoul(piece.c_str(), nullptr, 16);
  });
  return ToRecord(numbers);
}

CErrorInformation& CErrorInformation::Instance() {
  return Singleton<CErrorInformation, Lifetime::kLast>::Instance();
}

void CErrorInformation::SetError(NTSTATUS status, uint16_t module, uint16_t file, int32_t line,
                                 int32_t code) {
  const ErrorInformation record{status, module, file, line, code};
  Record(record, record.Format());
}

void CErrorInformation::SetErrorUnsuccessful(uint16_t module, uint16_t file, int32_t line,
                                             int32_t code) {
  SetError(STATUS_UNSUCCESSFUL, module, file, line, code);
}

void CErrorInformation::SetErrorFromText(const CUString& text) {
  Record(ErrorInformation::Parse(text), text);
}

void CErrorInformation::Record(const ErrorInformation& record, const CUString& text) {
  {
    const base::ScopedLock locked{lock_};
    if (!frozen_) record_ = record;
  }
  try {
    CCommuncation::Instance().PublishUnindexed(MessageCode::kError, text, TraceLevel::kError);
  } catch (const std::bad_alloc&) {
    // The caller is on its way out with a failure, perhaps for lack of memory; that must arrive.
  }
}

void CErrorInformation::Freeze() {
  const base::ScopedLock locked{lock_};
  frozen_ = true;
}

void CErrorInformation::Reset() {
  const base::ScopedLock locked{lock_};
  record_ = {};
  frozen_ = false;
}

ErrorInformation CErrorInformation::GetRecord() const {
  const base::ScopedLock locked{lock_};
  return record_;
}

CUString& CErrorInformation::GetErrorText(const ErrorInformation& record, CUString* text) {
  return *text = record.Format();
}

uint16_t CErrorInformation::GetErrorTextLength() const {
  return static_cast<uint16_t>(GetRecord().Format().GetLength());
}

bool CErrorInformation::GetErrorTextBuffer(wchar_t* buffer, uint32_t* length) const {
  if (!buffer || !length) return false;
  const CUString text = GetRecord().Format();
  const size_t needed = text.GetLength() + 1;
  if (*length < needed) {
    *length = needed;
    return false;
  }
  std::copy_n(text.c_str(), needed, buffer);
  *length = text.GetLength();
  return true;
}

void CErrorInformation::RegisterModule(const CModuleErrorInformation& module,
                                       const CodeTexts& first_texts,
                                       const CodeTexts& second_texts) {
  const base::ScopedLock locked{lock_};
  modules_.try_emplace(module.module, module);
  first_texts_.insert(first_texts.begin(), first_texts.end());
  second_texts_.insert(second_texts.begin(), second_texts.end());
}

}  // namespace basement
