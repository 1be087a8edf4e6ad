// Stands in until the credential store defines the log-on: no share has credentials.
#include "sdk/storage/native/share_logon.h"

namespace windows_system {

NTSTATUS LogOnToShare(const basement::CUString&, storage::SourceFile, base::UniqueHandle*) {
  return STATUS_ACCESS_DENIED;
}

}  // namespace windows_system
