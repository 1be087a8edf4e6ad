// Reading and writing the credential file as a whole.
#pragma once

#include "base/bytes.h"
#include "sdk/credentials/checksum.h"
#include "sdk/foundation/ustring.h"

namespace pwdmgr {

using FileDigest = checksum::CMD5CS::Digest;

NTSTATUS ReadCredentialFile(const basement::CUString& path, base::Bytes* content);

// A file that exists is replaced only when its content has the known digest.
NTSTATUS WriteCredentialFile(const basement::CUString& path, base::ByteSpan content,
                             const FileDigest& known);

}  // namespace pwdmgr
