#include "sdk/credentials/pwd_record.h"

#include "base/text.h"
#include "sdk/storage/native/nt_path.h"

namespace pwdmgr {
namespace {

// Where the server's name begins; 0 in a path that names no server.
size_t ServerPosition(std::wstring_view path) {
  constexpr std::wstring_view kPrefixes[] = {kNtUncPrefix,       L"\\Device\\LanmanRedirector\\",
                                             L"\\Device\\Mup\\", L"\\\\?\\UNC\\",
                                             L"\\\\.\\UNC\\",    L"\\\\"};
  for (const std::wstring_view prefix : kPrefixes) {
    if (base::StartsWithIgnoreCase(path, prefix)) return prefix.size();
  }
  return 0;
}

bool BeginsWithComponents(std::wstring_view path, std::wstring_view components) {
  if (!base::StartsWithIgnoreCase(path, components)) return false;
  const std::wstring_view rest = path.substr(components.size());
  return rest.empty() || rest.starts_with(L'\\') || components.ends_with(L'\\');
}

}  // namespace

bool CPwdRecord::Serves(std::wstring_view target, std::wstring_view opened) const {
  const size_t start = path.view().find_first_not_of(L'\\');
  if (start == std::wstring_view::npos) return false;
  target = windows_system::Unquoted(target);
  const size_t server = ServerPosition(target);
  const bool as_written = (path.GetLength() > server && BeginsWithComponents(target, path)) ||
                          (server != 0 && (BeginsWithComponents(target.substr(server), path) ||
                                           BeginsWithComponents(target.substr(server - 1), path)));
  if (!as_written) return false;

  // A network path is opened in NT form, which names the server behind a prefix; any other path
  // behind "\??\".
  const size_t opened_server = ServerPosition(opened);
  if (opened_server != 0) {
    return BeginsWithComponents(opened.substr(opened_server), path.view().substr(start));
  }
  if (opened.starts_with(windows_system::kNtPrefix))
    opened.remove_prefix(windows_system::kNtPrefix.size());
  return BeginsWithComponents(opened, path);
}

bool CPwdRecord::Serves(std::wstring_view target) const {
  basement::CUString opened;
  return NT_SUCCESS(windows_system::ToNtPathString(std::wstring{target}, &opened)) &&
         Serves(target, opened);
}

}  // namespace pwdmgr
