/*
 * Makes a hive save behave as on Windows by wrapping RegSaveKeyW. The hook first turns down a
 * target that exists, then has the original write the file, and only then applies the caller's
 * descriptor to it, limited to the parts PartsOf finds there.
 */
#include "tests/machine/system/hives.h"

namespace machine {
namespace {

// What the descriptor sets, of owner, group and DACL.
SECURITY_INFORMATION PartsOf(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_INFORMATION parts = 0;
  PSID sid = nullptr;
  PACL acl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(descriptor, &sid, &defaulted) && sid != nullptr) {
    parts |= OWNER_SECURITY_INFORMATION;
  }
  if (GetSecurityDescriptorGroup(descriptor, &sid, &defaulted) && sid != nullptr) {
    parts |= GROUP_SECURITY_INFORMATION;
  }
  // A DACL that is present counts even when acl is null, since a null DACL is a setting too: it
  // grants everyone access.
  if (GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) && present) {
    parts |= DACL_SECURITY_INFORMATION;
  }
  return parts;
}

}  // namespace

Hives::Hives(Machine&)
    : save_(Intercept<decltype(RegSaveKeyW)>(
          L"advapi32.dll", "RegSaveKeyW",
          [](auto original, HKEY key, LPCWSTR file, LPSECURITY_ATTRIBUTES security) -> LSTATUS {
            if (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES) return ERROR_ALREADY_EXISTS;
            const PSECURITY_DESCRIPTOR descriptor =
                security != nullptr ? security->lpSecurityDescriptor : nullptr;
            // The original is given no security, as it would refuse it. If setting it afterwards
            // fails, the error is returned and the saved file stays.
            const LSTATUS error = original(key, file, nullptr);
            if (error != ERROR_SUCCESS || descriptor == nullptr) return error;
            return SetFileSecurityW(file, PartsOf(descriptor), descriptor) ? ERROR_SUCCESS
                                                                           : GetLastError();
          })) {}

}  // namespace machine
