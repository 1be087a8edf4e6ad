#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr wchar_t kByteOrderMark = 0xFEFF;

// From left to right; what was put in is not searched again.
std::wstring ReplaceSubstring(std::wstring_view text, std::wstring_view search,
                              std::wstring_view replacement);
std::wstring ReplaceCharacter(std::wstring_view text, wchar_t search, wchar_t replacement);
void ReplaceCharacterInPlace(std::wstring& text, wchar_t search, wchar_t replacement,
                             size_t length = std::wstring::npos);
std::wstring ReplaceCharacterByText(std::wstring_view text, wchar_t search,
                                    std::wstring_view replacement);
std::wstring RemoveCharacter(std::wstring_view text, wchar_t character);

// Blanks, carriage returns and line feeds.
std::wstring TrimLeadingBlanks(std::wstring_view text);
std::wstring TrimTrailingBlanks(std::wstring_view text);

// Appends "\r\n" unless the text ends with a line end.
std::wstring EnsureCrLf(std::wstring_view text);

// Takes the next line that is not empty off the front of `text`, with its line end: CR, LF or both
// in either order.
std::optional<std::wstring_view> NextLine(std::wstring_view& text);

// A text of more than `length` characters becomes "..." and its end.
std::wstring ShortenFromLeft(std::wstring_view text, size_t length);

// With the user's thousands separator.
std::wstring FormatInt64Grouped(int64_t number);
std::wstring FormatInt64Grouped(uint64_t number);

// Widens each byte by itself.
std::wstring AnsiToUtf16WithBom(std::string_view text);
bool HasUtf16Bom(std::wstring_view text);

// In the system's code page. A text of more than `max_size` bytes is cut between two characters.
std::string ToAnsi(std::wstring_view text, size_t max_size);
std::wstring FromAnsi(std::string_view text);
