// CUString: from and to numbers, bytes and times.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "sdk/foundation/ustring.h"

namespace basement {
namespace {

constexpr std::wstring_view kDigits = L"0123456789abcdef";

// The digits of a number without its sign.
class Digits {
 public:
  Digits(uint64_t value, Radix radix) {
    const unsigned base = radix == Radix::kHexadecimal ? 16 : radix == Radix::kOctal ? 8 : 10;
    do {
      text_[--start_] = kDigits[static_cast<size_t>(value % base)];
      value /= base;
    } while (value != 0);
  }

  std::wstring_view view() const { return {&text_[start_], text_.size() - start_}; }

 private:
  std::array<wchar_t, 22> text_;  // 64 bits in octal
  size_t start_ = text_.size();
};

uint64_t Magnitude(int64_t value) { return value < 0 ? 0 - static_cast<uint64_t>(value) : value; }

std::wstring_view Sign(int64_t value) { return value < 0 ? L"-" : L""; }

uint8_t HexValue(wchar_t digit) {
  if (digit >= L'A' && digit <= L'F') digit += L'a' - L'A';
  const size_t value = kDigits.find(digit);
  return value == kDigits.npos ? 0 : static_cast<uint8_t>(value);
}

UINT CodePageOf(const char* locale) {
  constexpr UINT kLatin1 = 28591;
  if (!locale) return CP_ACP;
  if (std::strcmp(locale, "C") == 0) return kLatin1;
  const char* const dot = std::strrchr(locale, '.');
  if (!dot) return CP_ACP;
  if (std::strcmp(dot, CUString::kOemLocale) == 0) return CP_OEMCP;
  static_assert(CP_ACP == 0, "what is no number, such as \".ACP\", reads as 0");
  return std::strtoul(dot + 1, nullptr, 10);
}

struct TimePart {
  int32_t TimeRecord::*field;
  uint16_t width;
  const wchar_t* separator;  // behind it
};
constexpr TimePart kTimeParts[] = {
    {&TimeRecord::year, 4, L"-"}, {&TimeRecord::month, 2, L"-"},  {&TimeRecord::day, 2, L"T"},
    {&TimeRecord::hour, 2, L":"}, {&TimeRecord::minute, 2, L":"}, {&TimeRecord::second, 2, nullptr},
};

}  // namespace

TimeRecord TimeRecord::From(const SYSTEMTIME& time) {
  return {time.wSecond, time.wMinute, time.wHour, time.wDay, time.wMonth, time.wYear};
}

TimeRecord TimeRecord::From(const TIME_FIELDS& time) {
  return {time.Second, time.Minute, time.Hour, time.Day, time.Month, time.Year};
}

CUString& CUString::AssignUInt64(uint64_t value) {
  return Join({Digits{value, Radix::kDecimal}.view()});
}

CUString& CUString::AssignInt64(int64_t value) {
  return Join({Sign(value), Digits{Magnitude(value), Radix::kDecimal}.view()});
}

CUString& CUString::AssignPadded(uint32_t value, uint64_t width, Padding padding, Radix radix) {
  const bool is_signed = radix != Radix::kHexadecimal && radix != Radix::kOctal;
  const int64_t number = is_signed ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
  const Digits digits{Magnitude(number), radix};
  const std::wstring_view sign = Sign(number);
  const size_t used = sign.size() + digits.view().size();
  if (!SetSize(static_cast<size_t>(std::clamp<uint64_t>(width, used, SIZE_MAX)))) return *this;

  const bool zeros = padding == Padding::kZeros;
  std::fill_n(buffer_, length_, zeros ? L'0' : L' ');
  std::ranges::copy(sign, zeros ? buffer_ : buffer_ + length_ - used);
  std::ranges::copy_backward(digits.view(), buffer_ + length_);
  return *this;
}

CUString& CUString::FormatNumber(uint32_t value, uint16_t width, Padding padding, Radix radix) {
  return AssignPadded(value, width, padding, radix);
}

CUString& CUString::FormatNumberFill(uint32_t value, uint16_t width, uint16_t fill, Radix radix) {
  uint64_t shifted_fill = fill;
  for (size_t i = Digits{width, Radix::kDecimal}.view().size(); i > 0; --i) shifted_fill *= 10;
  return AssignPadded(value, shifted_fill + width, fill == 0 ? Padding::kZeros : Padding::kBlanks,
                      radix);
}

CUString& CUString::AppendNumber(uint32_t value, uint16_t width, Padding padding, Radix radix) {
  return AppendText(CUString{}.FormatNumber(value, width, padding, radix));
}

CUString& CUString::AppendNumberFill(uint32_t value, uint16_t width, uint16_t fill, Radix radix) {
  return AppendText(CUString{}.FormatNumberFill(value, width, fill, radix));
}

CUString& CUString::AssignMultiByte(const char* bytes, size_t size, const char* locale) {
  Clear();
  if (!bytes) return *this;
  int count = 0;
  while (count < INT_MAX && static_cast<size_t>(count) < size && bytes[count] != '\0') ++count;
  const UINT code_page = CodePageOf(locale);
  const int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, count, nullptr, 0);
  if (length > 0 && SetSize(length)) {
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, count, buffer_, length);
  }
  return *this;
}

CUString& CUString::AssignMultiByteText(const char* text, const char* locale) {
  return AssignMultiByte(text, SIZE_MAX, locale);
}

CUString& CUString::AppendMultiByte(const char* bytes, size_t size, const char* locale) {
  return AppendText(CUString{}.AssignMultiByte(bytes, size, locale));
}

CUString& CUString::AppendMultiByteText(const char* text, const char* locale) {
  return AppendMultiByte(text, SIZE_MAX, locale);
}

CUString& CUString::AssignHex(const void* bytes, uint16_t count) {
  CUString hex{allocate_, free_};
  if (bytes && count > 0 && hex.SetSize(2 * size_t{count})) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t byte = static_cast<const uint8_t*>(bytes)[i];
      hex.buffer_[2 * i] = kDigits[byte / 16];
      hex.buffer_[2 * i + 1] = kDigits[byte % 16];
    }
  }
  return *this = std::move(hex);
}

void CUString::ToBytes(uint8_t* bytes, uint16_t* size) const {
  if (!bytes || !size) return;
  std::fill_n(bytes, *size, 0);
  if (!buffer_) return;
  *size = static_cast<uint16_t>(std::min<size_t>(*size, length_ / 2));
  for (size_t i = 0; i < *size; ++i) {
    bytes[i] = HexValue(buffer_[2 * i]) * 16 + HexValue(buffer_[2 * i + 1]);
  }
}

CUString& CUString::AssignTime(const TimeRecord& time) {
  Clear();
  for (const TimePart& part : kTimeParts) {
    AppendNumberFill(time.*part.field, part.width, 0, Radix::kDecimal).AppendText(part.separator);
  }
  return *this;
}

bool CUString::ParseIsoTime(TimeRecord* time) const {
  if (!time) return false;
  *time = {};
  TimeRecord parsed;
  CUString rest = *this;
  for (const TimePart& part : kTimeParts) {
    CUString number = rest;
    if (part.separator) rest.SplitAtNoCase(part.separator, &number, &rest);
    if (number.IsEmpty()) return false;
    parsed.*part.field = std::wcstol(number.c_str(), nullptr, 10);
  }
  *time = parsed;
  return true;
}

CUString StatusText(NTSTATUS status) {
  CUString text;
  text.FormatNumber(status, 8, Padding::kZeros, Radix::kHexadecimal);
  return text;
}

}  // namespace basement
