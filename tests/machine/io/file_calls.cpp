// The native calls that take a file handle.
#include <cstring>

#include "base/text.h"
#include "tests/machine/io/system_calls.h"
#include "tests/machine/machine.h"

namespace machine {
namespace {

constexpr size_t kWriteHeadSize = 16;
constexpr size_t kInputHeadSize = 600;
constexpr int64_t kUseFilePosition = -2;

base::MutableByteSpan Buffer(void* data, ULONG length) {
  return {static_cast<uint8_t*>(data), data != nullptr ? length : 0};
}

// The I/O manager probes the caller's buffers before a device sees the call: one that is missing
// but has a length faults.
bool IsMissing(const void* data, ULONG length) { return data == nullptr && length != 0; }

base::Bytes Head(base::ByteSpan bytes, size_t limit) {
  return {bytes.begin(), bytes.begin() + std::min(limit, bytes.size())};
}

// Compares words: the emulator is slow at the bytes of memcmp.
[[gnu::no_sanitize("undefined")]] std::optional<uint8_t> FillOf(base::ByteSpan data) {
  if (data.empty()) return std::nullopt;
  const uint8_t* next = data.data();
  const uint8_t* const end = next + data.size();
  const uint8_t fill = *next;
  for (uint32_t words[4]; end - next >= int{sizeof words}; next += sizeof words) {
    std::memcpy(words, next, sizeof words);
    const uint32_t word = fill * 0x01010101u;
    if ((words[0] ^ word) | (words[1] ^ word) | (words[2] ^ word) | (words[3] ^ word)) break;
  }
  while (next != end && *next == fill) ++next;
  return next == end ? std::optional{fill} : std::nullopt;
}

// Takes a call through the faults and the record to its file. `rights`: one of them is needed.
NTSTATUS Carry(File& file, const Completion& completion, Call call, ACCESS_MASK rights,
               const size_t& information, const std::function<NTSTATUS()>& action) {
  if (completion.io == nullptr) return STATUS_ACCESS_VIOLATION;
  Machine& pc = *Machine::Current();
  {
    const Exclusive exclusive;
    call.name = file.Name();
  }
  const bool allowed = rights == 0 || (file.access() & rights) != 0;
  const NTSTATUS verdict = allowed ? pc.faults().Strike(call) : STATUS_ACCESS_DENIED;
  const bool pend = verdict == STATUS_PENDING;

  const Exclusive exclusive;
  const NTSTATUS status = verdict == STATUS_SUCCESS || pend ? Guarded(action) : verdict;
  call.status = status;
  pc.record().Add(std::move(call));
  return Complete(completion, status, information, pend);
}

template <typename Span>
NTSTATUS Move(File& file, const Completion& completion, Span bytes, const LARGE_INTEGER* offset,
              const ULONG* key) {
  constexpr bool kWrites = std::is_same_v<Span, base::ByteSpan>;
  const bool positioned = offset != nullptr && offset->QuadPart != kUseFilePosition;
  if (!positioned && !(file.options() & kSynchronous)) return STATUS_INVALID_PARAMETER;
  Transfer transfer{positioned ? offset->QuadPart : file.position, key != nullptr ? *key : 0};
  if (kWrites && !(file.access() & FILE_WRITE_DATA)) transfer.offset = File::kEndOfFile;
  const bool appends = kWrites && transfer.offset == File::kEndOfFile;
  if (static_cast<int64_t>(transfer.offset) < 0 && !appends) return STATUS_INVALID_PARAMETER;

  Call call{
      .op = kWrites ? Op::kWrite : Op::kRead, .offset = transfer.offset, .length = bytes.size()};
  if (kWrites) {
    call.head = Head(bytes, kWriteHeadSize);
    call.fill = FillOf(bytes);
  }
  return Carry(file, completion, call, kWrites ? kWritesData : FILE_READ_DATA, transfer.done, [&] {
    if constexpr (kWrites) {
      RETURN_IF_FAILED(file.Write(transfer, bytes));
    } else {
      RETURN_IF_FAILED(file.Read(transfer, bytes));
    }
    file.position = transfer.offset + transfer.done;
    return STATUS_SUCCESS;
  });
}

NTSTATUS Read(File& file, HANDLE handle, HANDLE event, PIO_APC_ROUTINE, void*, IO_STATUS_BLOCK* io,
              void* buffer, ULONG length, LARGE_INTEGER* offset, ULONG* key) {
  if (IsMissing(buffer, length)) return STATUS_ACCESS_VIOLATION;
  return Move(file, {handle, io, event}, Buffer(buffer, length), offset, key);
}

NTSTATUS Write(File& file, HANDLE handle, HANDLE event, PIO_APC_ROUTINE, void*, IO_STATUS_BLOCK* io,
               const void* data, ULONG length, LARGE_INTEGER* offset, ULONG* key) {
  if (IsMissing(data, length)) return STATUS_ACCESS_VIOLATION;
  return Move(file, {handle, io, event}, base::AsBytes(data, length), offset, key);
}

NTSTATUS Flush(File& file, HANDLE handle, IO_STATUS_BLOCK* io) {
  return Carry(file, {handle, io}, {Op::kFlush}, kWritesData, 0, [&] { return file.Flush(); });
}

template <bool kForFileSystem>
NTSTATUS SendControl(File& file, HANDLE handle, HANDLE event, PIO_APC_ROUTINE, void*,
                     IO_STATUS_BLOCK* io, ULONG code, void* input, ULONG input_length, void* output,
                     ULONG output_length) {
  if (IsMissing(input, input_length) || IsMissing(output, output_length)) {
    return STATUS_ACCESS_VIOLATION;
  }
  const base::Bytes copy = Head(Buffer(input, input_length), input_length);
  Control control{{Buffer(output, output_length)}, file, code, copy};
  const Call call{.op = Op::kControl, .code = code, .head = Head(copy, kInputHeadSize)};
  return Carry(file, {handle, io, event}, call, 0, control.returned, [&] {
    // The two access bits of a code have the values of FILE_READ_DATA and FILE_WRITE_DATA.
    const ACCESS_MASK needed = code >> 14 & (FILE_READ_ACCESS | FILE_WRITE_ACCESS);
    if ((file.access() & needed) != needed) return STATUS_ACCESS_DENIED;
    const ULONG type = DEVICE_TYPE_FROM_CTL_CODE(code);
    if ((type == FILE_DEVICE_FILE_SYSTEM) != kForFileSystem &&
        type != FILE_DEVICE_NETWORK_FILE_SYSTEM) {
      return STATUS_INVALID_DEVICE_REQUEST;
    }
    return file.HandleControl(control);
  });
}

NTSTATUS QueryInformation(File& file, HANDLE handle, IO_STATUS_BLOCK* io, void* buffer,
                          ULONG length, ULONG info_class) {
  if (IsMissing(buffer, length)) return STATUS_ACCESS_VIOLATION;
  const bool reads_attributes =
      info_class == FileBasicInformation || info_class == FileAllInformation ||
      info_class == FileNetworkOpenInformation || info_class == FileAttributeTagInformation;
  Answer answer{Buffer(buffer, length)};
  return Carry(file, {handle, io}, {.op = Op::kQueryInformation, .code = info_class},
               reads_attributes ? FILE_READ_ATTRIBUTES : 0, answer.returned, [&] {
                 return info_class == FilePositionInformation
                            ? answer.Reply(file.position, STATUS_INFO_LENGTH_MISMATCH)
                            : file.QueryInformation(info_class, answer);
               });
}

ACCESS_MASK RightToSet(ULONG info_class) {
  switch (info_class) {
    case FileBasicInformation:
      return FILE_WRITE_ATTRIBUTES;
    case FileRenameInformation:
    case FileDispositionInformation:
      return DELETE;
    case FileAllocationInformation:
    case FileEndOfFileInformation:
      return FILE_WRITE_DATA;
    default:
      return 0;
  }
}

NTSTATUS SetInformation(File& file, HANDLE handle, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                        ULONG info_class) {
  if (IsMissing(buffer, length)) return STATUS_ACCESS_VIOLATION;
  const base::ByteSpan input = Buffer(buffer, length);
  const Call call{
      .op = Op::kSetInformation, .code = info_class, .head = Head(input, kInputHeadSize)};
  return Carry(file, {handle, io}, call, RightToSet(info_class), 0, [&] {
    if (info_class != FilePositionInformation) return file.SetInformation(info_class, input);
    if (input.size() < sizeof file.position) return STATUS_INFO_LENGTH_MISMATCH;
    file.position = base::ByteReader{input}.Read<uint64_t>();
    return STATUS_SUCCESS;
  });
}

NTSTATUS QueryVolume(File& file, HANDLE handle, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                     ULONG info_class) {
  if (IsMissing(buffer, length)) return STATUS_ACCESS_VIOLATION;
  Answer answer{Buffer(buffer, length)};
  return Carry(file, {handle, io}, {.op = Op::kQueryVolume, .code = info_class}, 0, answer.returned,
               [&] { return file.QueryVolume(info_class, answer); });
}

NTSTATUS SetVolume(File& file, HANDLE handle, IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                   ULONG info_class) {
  if (IsMissing(buffer, length)) return STATUS_ACCESS_VIOLATION;
  const base::ByteSpan input = Buffer(buffer, length);
  const Call call{.op = Op::kSetVolume, .code = info_class, .head = Head(input, kInputHeadSize)};
  return Carry(file, {handle, io}, call, FILE_WRITE_DATA, 0,
               [&] { return file.SetVolume(info_class, input); });
}

NTSTATUS QueryDirectory(File& file, HANDLE handle, HANDLE event, PIO_APC_ROUTINE, void*,
                        IO_STATUS_BLOCK* io, void* buffer, ULONG length, ULONG info_class,
                        bool single_entry, UNICODE_STRING* mask, bool restart) {
  if (IsMissing(buffer, length)) return STATUS_ACCESS_VIOLATION;
  Listing listing{{Buffer(buffer, length)}, info_class, single_entry, restart, {}};
  if (mask != nullptr) listing.mask = base::ToView(*mask);
  return Carry(file, {handle, io, event}, {.op = Op::kQueryDirectory, .code = info_class},
               FILE_LIST_DIRECTORY, listing.returned, [&] { return file.QueryDirectory(listing); });
}

NTSTATUS CarryLock(File& file, const Completion& completion, Op op, const RangeLock& lock) {
  // Wine's own LockFile passes no status block.
  IO_STATUS_BLOCK spare{};
  return Carry(
      file, {completion.handle, completion.io ? completion.io : &spare, completion.event},
      {.op = op, .offset = lock.offset, .length = lock.length}, FILE_READ_DATA | FILE_WRITE_DATA, 0,
      [&] { return op == Op::kLockRange ? file.LockRange(lock) : file.UnlockRange(lock); });
}

NTSTATUS Lock(File& file, HANDLE handle, HANDLE event, PIO_APC_ROUTINE, void*, IO_STATUS_BLOCK* io,
              LARGE_INTEGER* offset, LARGE_INTEGER* length, ULONG key, bool, bool exclusive) {
  if (offset == nullptr || length == nullptr) return STATUS_ACCESS_VIOLATION;
  return CarryLock(file, {handle, io, event}, Op::kLockRange,
                   {uint64_t(offset->QuadPart), uint64_t(length->QuadPart), key, exclusive});
}

NTSTATUS Unlock(File& file, HANDLE handle, IO_STATUS_BLOCK* io, LARGE_INTEGER* offset,
                LARGE_INTEGER* length, ULONG key) {
  if (offset == nullptr || length == nullptr) return STATUS_ACCESS_VIOLATION;
  return CarryLock(file, {handle, io}, Op::kUnlockRange,
                   {uint64_t(offset->QuadPart), uint64_t(length->QuadPart), key, false});
}

// The length of a self-relative descriptor, which the caller does not give: its header and the
// parts that it points to. Zero for one that is no such descriptor.
size_t SelfRelativeLength(const void* descriptor) {
  SECURITY_DESCRIPTOR_RELATIVE header{};
  std::memcpy(&header, descriptor, sizeof header);
  if (header.Revision != SECURITY_DESCRIPTOR_REVISION || !(header.Control & SE_SELF_RELATIVE)) {
    return 0;
  }
  const auto* const bytes = static_cast<const uint8_t*>(descriptor);
  size_t length = sizeof header;
  for (const ULONG sid : {header.Owner, header.Group}) {
    if (sid != 0) length = std::max<size_t>(length, sid + 8 + 4 * bytes[sid + 1]);
  }
  const std::pair<ULONG, USHORT> acls[] = {{header.Sacl, SE_SACL_PRESENT},
                                           {header.Dacl, SE_DACL_PRESENT}};
  for (const auto& [acl, present] : acls) {
    if (acl == 0 || !(header.Control & present)) continue;
    USHORT size = 0;
    std::memcpy(&size, bytes + acl + offsetof(ACL, AclSize), sizeof size);
    length = std::max<size_t>(length, acl + size);
  }
  return length;
}

// Every part comes back, whatever was asked for.
NTSTATUS QuerySecurity(File& file, HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR buffer,
                       ULONG length, ULONG* needed) {
  if (needed == nullptr || IsMissing(buffer, length)) return STATUS_ACCESS_VIOLATION;
  if (!(file.access() & READ_CONTROL)) return STATUS_ACCESS_DENIED;
  const Exclusive exclusive;
  base::Bytes descriptor;
  RETURN_IF_FAILED(Guarded([&] { return file.QuerySecurity(descriptor); }));
  *needed = static_cast<ULONG>(descriptor.size());
  if (length < descriptor.size()) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, descriptor.data(), descriptor.size());
  return STATUS_SUCCESS;
}

// Replaces the whole descriptor, whichever parts are named.
NTSTATUS SetSecurity(File& file, HANDLE, SECURITY_INFORMATION parts,
                     PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) return STATUS_ACCESS_VIOLATION;
  const ACCESS_MASK needed =
      (parts & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION) ? WRITE_OWNER : 0) |
      (parts & DACL_SECURITY_INFORMATION ? WRITE_DAC : 0) |
      (parts & SACL_SECURITY_INFORMATION ? ACCESS_SYSTEM_SECURITY : 0);
  if (needed == 0) return STATUS_INVALID_PARAMETER;
  if ((file.access() & needed) != needed) return STATUS_ACCESS_DENIED;
  const size_t length = SelfRelativeLength(descriptor);
  if (length == 0) return STATUS_INVALID_SECURITY_DESCR;
  const auto* const bytes = static_cast<const uint8_t*>(descriptor);
  const Exclusive exclusive;
  return Guarded([&] { return file.SetSecurity(base::Bytes(bytes, bytes + length)); });
}

// `kServe` takes the file and then the arguments of the native function.
template <typename Function, auto kServe>
Hook Serve(const char* name) {
  return Intercept<Function>(kNtdll, name, [](auto original, HANDLE handle, auto... rest) {
    const std::shared_ptr<File> file = FileOf(handle);
    return file ? kServe(*file, handle, rest...) : original(handle, rest...);
  });
}

}  // namespace

void InterceptFileCalls(std::vector<Hook>& hooks) {
  hooks.insert(
      hooks.end(),
      {Serve<decltype(NtReadFile), Read>("NtReadFile"),
       Serve<decltype(NtWriteFile), Write>("NtWriteFile"),
       Serve<decltype(NtFlushBuffersFile), Flush>("NtFlushBuffersFile"),
       Serve<decltype(NtDeviceIoControlFile), SendControl<false>>("NtDeviceIoControlFile"),
       Serve<decltype(NtFsControlFile), SendControl<true>>("NtFsControlFile"),
       Serve<decltype(NtQueryInformationFile), QueryInformation>("NtQueryInformationFile"),
       Serve<decltype(NtSetInformationFile), SetInformation>("NtSetInformationFile"),
       Serve<decltype(NtQueryVolumeInformationFile), QueryVolume>("NtQueryVolumeInformationFile"),
       Serve<decltype(NtSetVolumeInformationFile), SetVolume>("NtSetVolumeInformationFile"),
       Serve<decltype(NtQueryDirectoryFile), QueryDirectory>("NtQueryDirectoryFile"),
       Serve<decltype(NtLockFile), Lock>("NtLockFile"),
       Serve<decltype(NtUnlockFile), Unlock>("NtUnlockFile"),
       Serve<decltype(NtQuerySecurityObject), QuerySecurity>("NtQuerySecurityObject"),
       Serve<decltype(NtSetSecurityObject), SetSecurity>("NtSetSecurityObject")});
}

}  // namespace machine
