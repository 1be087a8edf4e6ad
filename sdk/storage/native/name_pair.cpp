#include "sdk/storage/native/name_pair.h"

#include "sdk/storage/native/file_functions.h"
#include "sdk/storage/native/nt_path.h"

namespace FileFunctions {

CNamePair::CNamePair(const basement::CUString& path, const basement::CUString& text)
    : second_name(text) {
  if (!NT_SUCCESS(windows_system::ToNtPathString(path, &first_name))) first_name = path;
  uint32_t serial_number = 0;
  GetVolumeSerialOfPath(path, &serial_number);
  value = serial_number;
}

CNamePair::CNamePair(uint64_t id, std::wstring_view text) : value(id), second_name(text) {}

}  // namespace FileFunctions
