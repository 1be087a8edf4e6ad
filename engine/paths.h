// NT paths as the engine takes them: a folder's ends with a backslash.
#pragma once

#include <string_view>

namespace engine {

constexpr bool IsFolderPath(std::wstring_view path) { return path.ends_with(L'\\'); }

constexpr std::wstring_view WithoutTrailingBackslash(std::wstring_view path) {
  return IsFolderPath(path) ? path.substr(0, path.size() - 1) : path;
}

// The folder that holds a file or folder, with its backslash. Empty when the path names none.
constexpr std::wstring_view ParentOf(std::wstring_view path) {
  return path.substr(0, WithoutTrailingBackslash(path).rfind(L'\\') + 1);
}

// The last component, without a backslash.
constexpr std::wstring_view NameOf(std::wstring_view path) {
  return WithoutTrailingBackslash(path).substr(ParentOf(path).size());
}

}  // namespace engine
