#include "engine/devices/unused_space.h"

#include <optional>
#include <string_view>

#include "base/nt.h"

namespace engine {
namespace {

constexpr std::wstring_view kPrefix = L";\\Device\\unused;";
constexpr wchar_t kSeparator = kPrefix.front();

// Takes the text up to the next separator off `rest`. Empty when no separator ends it.
std::wstring_view TakeField(std::wstring_view& rest) {
  const size_t end = rest.find(kSeparator);
  if (end == rest.npos) return {};
  const std::wstring_view field = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return field;
}

std::optional<uint64_t> ParseNumber(std::wstring_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t number = 0;
  for (const wchar_t digit : digits) {
    if (digit < L'0' || digit > L'9' || __builtin_mul_overflow(number, 10, &number) ||
        __builtin_add_overflow(number, digit - L'0', &number)) {
      return std::nullopt;
    }
  }
  return number;
}

}  // namespace

bool IsUnusedSpaceTarget(const wchar_t* text) {
  return text && std::wstring_view{text}.starts_with(kPrefix);
}

UnusedSpace ParseUnusedSpaceTarget(const wchar_t* text) {
  if (!IsUnusedSpaceTarget(text)) return {};
  std::wstring_view rest{text + kPrefix.size()};
  const std::wstring_view device = TakeField(rest);
  const std::optional<uint64_t> start = ParseNumber(TakeField(rest));
  const std::optional<uint64_t> length = ParseNumber(TakeField(rest));
  if (device.size() >= MAX_PATH || !start || !length) return {};
  return {std::wstring{device}, *start, *length};
}

}  // namespace engine
