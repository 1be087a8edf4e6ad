#include "src/dll/system/paths.h"

#include <algorithm>

#include "base/handle.h"
#include "base/text.h"

namespace {

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kNetworkPrefix = L"\\\\";
constexpr std::wstring_view kNtNetworkPrefix = L"\\??\\UNC\\";

std::wstring Reprefixed(std::wstring_view path, std::wstring_view from, std::wstring_view to) {
  return std::wstring{to}.append(path.substr(from.size()));
}

bool HasDrive(std::wstring_view path) { return path.size() >= 2 && path[1] == L':'; }

bool IsDriveRoot(std::wstring_view path) {
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
  const wchar_t letter = path[0] | L' ';  // In lower case.
  return letter >= L'a' && letter <= L'z';
}

// "server\share", each part not empty.
bool IsShare(std::wstring_view path) {
  const size_t backslash = path.find(L'\\');
  return backslash != 0 && backslash != path.npos && backslash + 1 < path.size() &&
         path[backslash + 1] != L'\\';
}

bool IsVolumeRoot(std::wstring_view path) {
  constexpr std::wstring_view kVolume = L"Volume{";
  const size_t end = path.find(L"}\\");
  return path.starts_with(kVolume) && end != path.npos && path.find(L'\\') == end + 1;
}

bool IsAbsolute(std::wstring_view path) {
  return path.size() >= 3 &&
         (path.starts_with(kNetworkPrefix) || (HasDrive(path) && path[2] == L'\\'));
}

bool NeedsNormalizing(std::wstring_view path) {
  constexpr std::wstring_view kParts[] = {L"/", L"\\.\\", L"\\..\\"};
  return std::ranges::any_of(kParts, [&](auto part) { return path.find(part) != path.npos; });
}

bool CopyIfFits(std::wstring_view text, wchar_t* buffer, size_t capacity) {
  if (text.size() >= capacity) return false;
  buffer[text.copy(buffer, text.size())] = L'\0';
  return true;
}

std::optional<std::wstring> ReadLinkTarget(HANDLE link) {
  std::wstring buffer(base::kMaxNtTextLength, L'\0');
  UNICODE_STRING target{0, base::kMaxNtTextLength * sizeof(wchar_t), buffer.data()};
  if (!NT_SUCCESS(NtQuerySymbolicLinkObject(link, &target, nullptr))) return std::nullopt;
  return std::wstring{base::ToView(target)};
}

std::wstring_view WithoutLeadingBlanks(std::wstring_view text) {
  return text.substr(std::min(text.find_first_not_of(L' '), text.size()));
}

std::wstring AskForFolder(UINT(WINAPI* ask)(wchar_t*, UINT)) {
  wchar_t folder[MAX_PATH];
  const UINT length = ask(folder, MAX_PATH);
  return {folder, length < MAX_PATH ? length : 0};
}

}  // namespace

std::wstring MakeNtPath(std::wstring_view path) {
  if (path.starts_with(kExtendedPrefix)) return Reprefixed(path, kExtendedPrefix, kNtPrefix);
  if (path.starts_with(kNetworkPrefix)) return Reprefixed(path, kNetworkPrefix, kNtNetworkPrefix);
  return Reprefixed(path, {}, HasDrive(path) ? kNtPrefix : L"");
}

bool IsFullPath(std::wstring_view path) {
  constexpr std::wstring_view kExtendedNetworkPrefix = L"\\\\?\\UNC\\";
  if (path.starts_with(kExtendedNetworkPrefix)) {
    return IsShare(path.substr(kExtendedNetworkPrefix.size()));
  }
  if (path.starts_with(kExtendedPrefix)) {
    const std::wstring_view rest = path.substr(kExtendedPrefix.size());
    return IsDriveRoot(rest) || IsVolumeRoot(rest);
  }
  if (path.starts_with(kNetworkPrefix)) {
    const std::wstring_view rest = path.substr(kNetworkPrefix.size());
    return !rest.starts_with(L'.') && !rest.starts_with(L'?') && IsShare(rest);
  }
  return IsDriveRoot(path);
}

bool MakeNtPathInPlace(wchar_t* text, size_t capacity) {
  if (text == nullptr) return false;
  const std::wstring nt_path = MakeNtPath(text);
  return nt_path != text && CopyIfFits(nt_path, text, capacity);
}

std::wstring MakeDosPath(std::wstring_view nt_path) {
  if (nt_path.starts_with(kNtNetworkPrefix)) {
    return Reprefixed(nt_path, kNtNetworkPrefix, kNetworkPrefix);
  }
  return std::wstring{nt_path.substr(nt_path.starts_with(kNtPrefix) ? kNtPrefix.size() : 0)};
}

std::wstring MakeExtendedPath(std::wstring_view path) {
  if (!IsAbsolute(path) || NeedsNormalizing(path)) return std::wstring{path};
  return Reprefixed(MakeNtPath(path), kNtPrefix, kExtendedPrefix);
}

std::wstring WithTrailingBackslash(std::wstring_view path) {
  return std::wstring{path}.append(path.ends_with(L'\\') ? L"" : L"\\");
}

std::wstring_view WithoutTrailingBackslashes(std::wstring_view path) {
  while (path.ends_with(L'\\')) path.remove_suffix(1);
  return path;
}

bool ResolveSymbolicLinks(wchar_t* name, size_t capacity) {
  constexpr size_t kMinCapacity = 4;
  constexpr int kMaxLinks = 64;  // More than the system itself follows.
  if (name == nullptr || capacity < kMinCapacity) return false;

  std::optional<std::wstring> current = name;
  for (int followed = 0; current && followed <= kMaxLinks; ++followed) {
    base::UniqueHandle link;
    base::ObjectName object{*current};
    if (!NT_SUCCESS(object.status())) return false;
    if (!NT_SUCCESS(NtOpenSymbolicLinkObject(link.put(), GENERIC_READ, object.get()))) {
      return CopyIfFits(*current, name, capacity);
    }
    current = ReadLinkTarget(link.get());
  }
  return false;
}

PathParts SplitPath(std::wstring_view path) {
  const size_t backslash = path.rfind(L'\\');
  if (backslash == path.npos) return {{}, std::wstring{path}};
  return {std::wstring{path.substr(0, backslash)}, std::wstring{path.substr(backslash + 1)}};
}

void SplitPathText(std::wstring_view path, std::wstring& folder, std::wstring& name) {
  PathParts parts = SplitPath(path);
  folder = std::move(parts.folder);
  name = std::move(parts.name);
}

std::wstring MakeAbsolutePath(std::wstring_view path, std::wstring_view base_folder) {
  return IsAbsolute(path) ? std::wstring{path} : WithTrailingBackslash(base_folder).append(path);
}

std::optional<CommandLine> SplitCommandLine(std::wstring_view line) {
  line = WithoutLeadingBlanks(line);
  size_t end = std::min(line.find_first_of(L" /\""), line.size());
  std::wstring program{line.substr(0, end)};
  if (line.substr(end).starts_with(L'"')) {
    const size_t closing = line.find(L'"', end + 1);
    if (closing == line.npos) return std::nullopt;
    program += line.substr(end + 1, closing - end - 1);
    end = closing + 1;
  }
  return CommandLine{program, std::wstring{WithoutLeadingBlanks(line.substr(end))}};
}

const std::wstring& GetWindowsFolder() {
  static const std::wstring folder = AskForFolder(GetWindowsDirectoryW);
  return folder;
}

const std::wstring& GetSystemFolder() {
  static const std::wstring folder = AskForFolder(GetSystemDirectoryW);
  return folder;
}

const std::wstring& GetHostFolder() {
  static const std::wstring folder = SplitPath(GetModulePath(nullptr)).folder;
  return folder;
}

std::wstring GetModulePath(HMODULE module) {
  std::wstring path(base::kMaxNtTextLength, L'\0');
  const DWORD length = GetModuleFileNameW(module, path.data(), path.size());
  return path.substr(0, length < path.size() ? length : 0);
}
