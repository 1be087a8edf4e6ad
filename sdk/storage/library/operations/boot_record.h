// The code in the first sector of an MBR disk.
#pragma once

#include "sdk/storage/library/storage_lib.h"

namespace storage {

// Puts our boot code, the signature and the boot mark into a sector, and leaves its table alone.
void PutBootRecord(base::MutableByteSpan sector, uint32_t signature);

// Gives a disk whose first sector starts with zeros our boot code, and a signature unless it has
// one. Does nothing to a GPT disk.
NTSTATUS WriteBootRecordIfMissing(CStorageLib& storage, const basement::CUString& path);

}  // namespace storage
