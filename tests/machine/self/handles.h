// Plain calls of Windows, for the machine's own tests.
#pragma once

#include <algorithm>

#include "base/handle.h"
#include "base/pages.h"
#include "base/text.h"
#include "tests/machine/machine.h"
#include "tests/support/test.h"

namespace machine {

inline constexpr ACCESS_MASK kReadWrite = GENERIC_READ | GENERIC_WRITE;
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr Format kFormats[] = {Format::kNtfs, Format::kFat12, Format::kFat16,
                                      Format::kFat32};

// Holds one native handle and closes it when destroyed. `status` is the result of the open alone;
// later calls return their own and reuse `io`.
struct Opened {
  // A `path` relative to the file or folder `root`, when there is one.
  explicit Opened(const std::wstring& path, ACCESS_MASK access = kReadWrite, ULONG options = 0,
                  ULONG disposition = FILE_OPEN, ULONG share = kShareAll, HANDLE root = nullptr) {
    // Synchronous mode, which requires SYNCHRONIZE access, makes each call finish before it
    // returns. Otherwise a write could still be using its local buffer after that buffer is gone.
    status = NtCreateFile(handle.put(), access | SYNCHRONIZE, base::ObjectName{path, root}.get(),
                          &io, nullptr, 0, share, disposition,
                          options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  }

  NTSTATUS Write(uint64_t offset, size_t length, uint8_t fill, ULONG key = 0) {
    // Unbuffered handles need sector-aligned memory, which an ordinary vector does not promise.
    const base::Pages pages{length};
    std::ranges::fill(pages.bytes(), fill);
    LARGE_INTEGER at{.QuadPart = int64_t(offset)};
    return NtWriteFile(handle.get(), nullptr, nullptr, nullptr, &io, pages.data(), length, &at,
                       &key);
  }

  // Leaves the answer in `output`.
  NTSTATUS Send(ULONG code, base::ByteSpan input = {}, size_t room = 4096) {
    // The device type in the control code picks the call: file system codes go to NtFsControlFile,
    // others to NtDeviceIoControlFile.
    const bool for_file_system = DEVICE_TYPE_FROM_CTL_CODE(code) == FILE_DEVICE_FILE_SYSTEM;
    output.assign(room, 0);
    const NTSTATUS result = (for_file_system ? NtFsControlFile : NtDeviceIoControlFile)(
        handle.get(), nullptr, nullptr, nullptr, &io, code, const_cast<uint8_t*>(input.data()),
        input.size(), output.data(), room);
    // Cuts the zeroed buffer down to the number of bytes the call reported.
    output.resize(io.Information);
    return result;
  }

  template <typename T>
  T Output(size_t offset = 0) const {
    return base::ByteReader{output}.At<T>(offset);
  }

  // `T` must be exactly the structure that the information class expects, since its size is passed
  // along.
  template <typename T>
  NTSTATUS Set(FILE_INFORMATION_CLASS info_class, T value) {
    return NtSetInformationFile(handle.get(), &io, &value, sizeof value, info_class);
  }

  base::UniqueHandle handle;
  IO_STATUS_BLOCK io{};
  NTSTATUS status;
  base::Bytes output;
};

// Replaces an existing file and shares it with nobody while writing. The handle is closed on
// return, so callers can open or delete the file straight away.
inline void WriteThroughWin32(const std::wstring& path, base::ByteSpan content) {
  const base::UniqueHandle file{base::NullIfInvalid(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr))};
  DWORD written = 0;
  REQUIRE(WriteFile(file.get(), content.data(), content.size(), &written, nullptr));
  REQUIRE(written == content.size());
}

}  // namespace machine
