#include "src/dll/system/text_utilities.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/text.h"

namespace {

constexpr std::wstring_view kLineEnds = L"\r\n";
constexpr std::wstring_view kBlanks = L"\r\n ";

std::wstring_view Skip(std::wstring_view text, std::wstring_view characters) {
  return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

std::wstring Grouped(std::wstring number) {
  constexpr size_t kGroupLength = 3;
  wchar_t separator[8] = {};
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, std::size(separator) - 1);

  const size_t first_digit = number.starts_with(L'-') ? 1 : 0;
  for (size_t end = number.size(); end > first_digit + kGroupLength;) {
    end -= kGroupLength;
    number.insert(end, separator);
  }
  return number;
}

int Narrow(std::wstring_view text, char* buffer, size_t capacity) {
  return WideCharToMultiByte(CP_ACP, 0, text.data(), text.size(), buffer, capacity, nullptr,
                             nullptr);
}

}  // namespace

std::wstring ReplaceSubstring(std::wstring_view text, std::wstring_view search,
                              std::wstring_view replacement) {
  std::wstring result;
  for (size_t at = 0; !search.empty() && (at = text.find(search)) != text.npos;) {
    result.append(text.substr(0, at)).append(replacement);
    text.remove_prefix(at + search.size());
  }
  return result.append(text);
}

std::wstring ReplaceCharacter(std::wstring_view text, wchar_t search, wchar_t replacement) {
  return ReplaceCharacterByText(text, search, {&replacement, 1});
}

void ReplaceCharacterInPlace(std::wstring& text, wchar_t search, wchar_t replacement,
                             size_t length) {
  std::replace(text.begin(), text.begin() + std::min(length, text.size()), search, replacement);
}

std::wstring ReplaceCharacterByText(std::wstring_view text, wchar_t search,
                                    std::wstring_view replacement) {
  return ReplaceSubstring(text, {&search, 1}, replacement);
}

std::wstring RemoveCharacter(std::wstring_view text, wchar_t character) {
  return ReplaceCharacterByText(text, character, {});
}

std::wstring TrimLeadingBlanks(std::wstring_view text) { return std::wstring{Skip(text, kBlanks)}; }

std::wstring TrimTrailingBlanks(std::wstring_view text) {
  return std::wstring{text.substr(0, text.find_last_not_of(kBlanks) + 1)};
}

std::wstring EnsureCrLf(std::wstring_view text) {
  const bool ended = text.ends_with(L'\n') || text.ends_with(L'\r');
  return std::wstring{text}.append(ended ? L"" : kLineEnds);
}

std::optional<std::wstring_view> NextLine(std::wstring_view& text) {
  text = Skip(text, kLineEnds);
  if (text.empty()) return std::nullopt;
  const std::wstring_view line = text.substr(0, text.find_first_of(kLineEnds));
  text.remove_prefix(line.size());
  const bool pair = text.starts_with(L"\r\n") || text.starts_with(L"\n\r");
  text.remove_prefix(std::min<size_t>(pair ? 2 : 1, text.size()));
  return line;
}

std::wstring ShortenFromLeft(std::wstring_view text, size_t length) {
  if (text.size() <= length) return std::wstring{text};
  std::wstring shortened = std::wstring{L"..."}.substr(0, length);
  return shortened.append(text.substr(text.size() - (length - shortened.size())));
}

std::wstring FormatInt64Grouped(int64_t number) { return Grouped(base::Format(L"%I64i", number)); }
std::wstring FormatInt64Grouped(uint64_t number) { return Grouped(base::Format(L"%I64u", number)); }

std::wstring AnsiToUtf16WithBom(std::string_view text) {
  std::wstring wide{kByteOrderMark};
  for (const unsigned char byte : text) wide += byte;
  return wide;
}

bool HasUtf16Bom(std::wstring_view text) { return text.starts_with(kByteOrderMark); }

std::string ToAnsi(std::wstring_view text, size_t max_size) {
  constexpr size_t kMaxBytesPerCharacter = 4;
  text = text.substr(0, max_size);
  size_t size = 0;
  while ((size = Narrow(text, nullptr, 0)) > max_size) {
    text.remove_suffix(base::DivideRoundingUp(size - max_size, kMaxBytesPerCharacter));
  }
  std::string narrow(size, '\0');
  Narrow(text, narrow.data(), narrow.size());
  return narrow;
}

std::wstring FromAnsi(std::string_view text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_ACP, 0, text.data(), text.size(), wide.data(), wide.size()));
  return wide;
}
