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

bool CPwdRecord::Serves(std::wstring_view target) const {
  if (path.view().find_first_not_of(L'\\') == std::wstring_view::npos) return false;
  target = windows_system::Unquoted(target);
  const size_t server = ServerPosition(target);
  if (path.GetLength() > server && BeginsWithComponents(target, path)) return true;
  return server != 0 && (BeginsWithComponents(target.substr(server), path) ||
                         BeginsWithComponents(target.substr(server - 1), path));
}

}  // namespace pwdmgr
