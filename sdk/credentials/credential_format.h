// The bytes of the credential file:
//
//   signature   "K&V PWDFILE     "
//   blocks      one for each record: its size, the size that it would have uncompressed, and the
//               record's items, compressed where that helps, then encrypted with the keyword and
//               the block's number as the vector
//   trailer     the MD5 digest of the keyword
//
// An item is a 16-bit type, a 32-bit length in bytes and a text without terminator.
#pragma once

#include "base/bytes.h"
#include "sdk/credentials/pwd_record.h"

namespace pwdmgr {

// Checks the signature, and the keyword against the trailer.
NTSTATUS CheckFileFrame(base::ByteSpan file, const CUString& keyword);

// Reads a file whose frame is sound. What was read before a failure stays in `credentials`.
NTSTATUS DecodeFile(base::ByteSpan file, const CUString& keyword, Credentials* credentials);

// Records and items are written in a random order, so the records get new indexes.
NTSTATUS EncodeFile(const Credentials& credentials, const CUString& keyword, base::Bytes* file);

}  // namespace pwdmgr
