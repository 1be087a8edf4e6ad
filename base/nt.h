// Windows and its native interface: the platform's headers, and what they leave undeclared.
// Include this instead of <windows.h>.
#pragma once

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS

#include <ntstatus.h>
#include <winioctl.h>
#include <winternl.h>

// Returns from the calling function when a status is an error or a warning.
#define RETURN_IF_FAILED(expression)                                                 \
  do {                                                                               \
    if (const NTSTATUS checked_status_ = (expression); !NT_SUCCESS(checked_status_)) \
      return checked_status_;                                                        \
  } while (false)

// The numbers that RtlAdjustPrivilege takes.
inline constexpr ULONG SE_BACKUP_PRIVILEGE = 17;
inline constexpr ULONG SE_RESTORE_PRIVILEGE = 18;
inline constexpr ULONG SE_SHUTDOWN_PRIVILEGE = 19;
inline constexpr ULONG SE_DEBUG_PRIVILEGE = 20;

inline constexpr ACCESS_MASK DIRECTORY_QUERY = 0x0001;
inline constexpr ACCESS_MASK SYMBOLIC_LINK_QUERY = 0x0001;

// FILE_FS_DEVICE_INFORMATION::Characteristics
inline constexpr ULONG FILE_REMOVABLE_MEDIA = 0x01;
inline constexpr ULONG FILE_READ_ONLY_DEVICE = 0x02;
inline constexpr ULONG FILE_FLOPPY_DISKETTE = 0x04;
inline constexpr ULONG FILE_WRITE_ONCE_MEDIA = 0x08;
inline constexpr ULONG FILE_REMOTE_DEVICE = 0x10;
inline constexpr ULONG FILE_DEVICE_IS_MOUNTED = 0x20;

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };

struct TIME_FIELDS {
  SHORT Year;
  SHORT Month;
  SHORT Day;
  SHORT Hour;
  SHORT Minute;
  SHORT Second;
  SHORT Milliseconds;
  SHORT Weekday;
};
static_assert(sizeof(TIME_FIELDS) == 16);

struct THREAD_BASIC_INFORMATION {
  NTSTATUS ExitStatus;
  PVOID TebBaseAddress;
  CLIENT_ID ClientId;
  KAFFINITY AffinityMask;
  LONG Priority;
  LONG BasePriority;
};
static_assert(sizeof(THREAD_BASIC_INFORMATION) == 28);

struct PROCESS_DEVICEMAP_INFORMATION {
  ULONG DriveMap;
  UCHAR DriveType[32];
};
static_assert(sizeof(PROCESS_DEVICEMAP_INFORMATION) == 36);

enum RTL_PATH_TYPE {
  RtlPathTypeUnknown,
  RtlPathTypeUncAbsolute,
  RtlPathTypeDriveAbsolute,
  RtlPathTypeDriveRelative,
  RtlPathTypeRooted,
  RtlPathTypeRelative,
  RtlPathTypeLocalDevice,
  RtlPathTypeRootLocalDevice,
};

struct RTL_RELATIVE_NAME_U {
  UNICODE_STRING RelativeName;
  HANDLE ContainingDirectory;
  PVOID CurDirRef;
};
static_assert(sizeof(RTL_RELATIVE_NAME_U) == 16);

struct OBJECT_DIRECTORY_INFORMATION {
  UNICODE_STRING Name;
  UNICODE_STRING TypeName;
};
static_assert(sizeof(OBJECT_DIRECTORY_INFORMATION) == 16);

enum SECTION_INFORMATION_CLASS { SectionBasicInformation };

struct SECTION_BASIC_INFORMATION {
  PVOID BaseAddress;
  ULONG Attributes;
  LARGE_INTEGER MaximumSize;
};
static_assert(sizeof(SECTION_BASIC_INFORMATION) == 16);

inline HANDLE NtCurrentProcess() { return reinterpret_cast<HANDLE>(-1); }
inline HANDLE NtCurrentThread() { return reinterpret_cast<HANDLE>(-2); }

// The lock that the loader holds while it runs a DLL's entry point. Its address has had the same
// place in the process environment block in every 32-bit Windows.
inline const RTL_CRITICAL_SECTION& NtLoaderLock() {
  constexpr size_t kLoaderLockOffset = 0xA0;
  const BYTE* environment_block;
  asm("movl %%fs:0x30, %0" : "=r"(environment_block));
  return **reinterpret_cast<RTL_CRITICAL_SECTION* const*>(environment_block + kLoaderLockOffset);
}

extern "C" {

// Files and devices
NTSTATUS NTAPI NtDeleteFile(POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtFlushBuffersFile(HANDLE file, PIO_STATUS_BLOCK io);
NTSTATUS NTAPI NtLockFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                          PIO_STATUS_BLOCK io, PLARGE_INTEGER offset, PLARGE_INTEGER length,
                          ULONG key, BOOLEAN fail_immediately, BOOLEAN exclusive);
NTSTATUS NTAPI NtUnlockFile(HANDLE file, PIO_STATUS_BLOCK io, PLARGE_INTEGER offset,
                            PLARGE_INTEGER length, ULONG key);
NTSTATUS NTAPI NtQueryAttributesFile(POBJECT_ATTRIBUTES attributes, PFILE_BASIC_INFORMATION info);
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE object, SECURITY_INFORMATION parts,
                                     PSECURITY_DESCRIPTOR descriptor, ULONG length, PULONG needed);
NTSTATUS NTAPI NtSetSecurityObject(HANDLE object, SECURITY_INFORMATION parts,
                                   PSECURITY_DESCRIPTOR descriptor);
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                    PVOID apc_context, PIO_STATUS_BLOCK io, PVOID buffer,
                                    ULONG length, FILE_INFORMATION_CLASS info_class,
                                    BOOLEAN single_entry, PUNICODE_STRING mask, BOOLEAN restart);
NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                          PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                          PULONG key);
NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                           PIO_STATUS_BLOCK io, const void* buffer, ULONG length,
                           PLARGE_INTEGER offset, PULONG key);

// Paths
RTL_PATH_TYPE NTAPI RtlDetermineDosPathNameType_U(PCWSTR path);

// Objects
NTSTATUS NTAPI NtCreateEvent(PHANDLE event, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                             EVENT_TYPE type, BOOLEAN signalled);
NTSTATUS NTAPI NtDuplicateObject(HANDLE source_process, HANDLE source, HANDLE target_process,
                                 PHANDLE target, ACCESS_MASK access, ULONG attributes,
                                 ULONG options);
NTSTATUS NTAPI NtOpenDirectoryObject(PHANDLE directory, ACCESS_MASK access,
                                     POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtQueryDirectoryObject(HANDLE directory, PVOID buffer, ULONG length,
                                      BOOLEAN single_entry, BOOLEAN restart, PULONG context,
                                      PULONG returned);
NTSTATUS NTAPI NtOpenSymbolicLinkObject(PHANDLE link, ACCESS_MASK access,
                                        POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtQuerySymbolicLinkObject(HANDLE link, PUNICODE_STRING target, PULONG needed);

// The registry
NTSTATUS NTAPI NtDeleteKey(HANDLE key);

// Memory
NTSTATUS NTAPI NtAllocateVirtualMemory(HANDLE process, PVOID* address, ULONG_PTR zero_bits,
                                       PSIZE_T size, ULONG type, ULONG protection);
NTSTATUS NTAPI NtFreeVirtualMemory(HANDLE process, PVOID* address, PSIZE_T size, ULONG type);
NTSTATUS NTAPI NtQuerySection(HANDLE section, SECTION_INFORMATION_CLASS info_class, PVOID info,
                              SIZE_T length, PSIZE_T returned);

// Processes and threads
NTSTATUS NTAPI NtOpenProcess(PHANDLE process, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                             CLIENT_ID* id);
NTSTATUS NTAPI NtResumeThread(HANDLE thread, PULONG previous_count);
NTSTATUS NTAPI NtSuspendThread(HANDLE thread, PULONG previous_count);
NTSTATUS NTAPI NtTerminateThread(HANDLE thread, NTSTATUS exit_status);
NTSTATUS NTAPI RtlCreateUserThread(HANDLE process, PSECURITY_DESCRIPTOR security, BOOLEAN suspended,
                                   ULONG zero_bits, SIZE_T stack_reserve, SIZE_T stack_commit,
                                   LPTHREAD_START_ROUTINE routine, PVOID argument, PHANDLE thread,
                                   CLIENT_ID* id);
NTSTATUS NTAPI RtlAdjustPrivilege(ULONG privilege, BOOLEAN enable, BOOLEAN thread_only,
                                  PBOOLEAN was_enabled);
NTSTATUS NTAPI RtlInitializeCriticalSection(PRTL_CRITICAL_SECTION section);
NTSTATUS NTAPI RtlDeleteCriticalSection(PRTL_CRITICAL_SECTION section);
NTSTATUS NTAPI RtlEnterCriticalSection(PRTL_CRITICAL_SECTION section);
NTSTATUS NTAPI RtlLeaveCriticalSection(PRTL_CRITICAL_SECTION section);

// The loader
NTSTATUS NTAPI LdrLoadDll(PCWSTR search_path, PULONG flags, PUNICODE_STRING name, HMODULE* module);
NTSTATUS NTAPI LdrUnloadDll(HMODULE module);
NTSTATUS NTAPI LdrGetProcedureAddress(HMODULE module, PANSI_STRING name, ULONG ordinal,
                                      PVOID* address);

// Texts, GUIDs and times
WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR character);
BOOLEAN NTAPI RtlEqualUnicodeString(const UNICODE_STRING* a, const UNICODE_STRING* b,
                                    BOOLEAN ignore_case);
BOOLEAN NTAPI RtlCreateUnicodeString(PUNICODE_STRING copy, PCWSTR text);
NTSTATUS NTAPI RtlGUIDFromString(const UNICODE_STRING* text, GUID* guid);
NTSTATUS NTAPI RtlStringFromGUID(const GUID& guid, PUNICODE_STRING text);
NTSTATUS NTAPI RtlSystemTimeToLocalTime(const LARGE_INTEGER* system_time, PLARGE_INTEGER local);
void NTAPI RtlTimeToTimeFields(const LARGE_INTEGER* time, TIME_FIELDS* fields);
BOOLEAN NTAPI RtlTimeFieldsToTime(const TIME_FIELDS* fields, PLARGE_INTEGER time);

// Compression
NTSTATUS NTAPI RtlGetCompressionWorkSpaceSize(USHORT format, PULONG buffer_space,
                                              PULONG fragment_space);
NTSTATUS NTAPI RtlCompressBuffer(USHORT format, const UCHAR* plain, ULONG plain_size, PUCHAR packed,
                                 ULONG packed_capacity, ULONG chunk_size, PULONG packed_size,
                                 PVOID work_space);
NTSTATUS NTAPI RtlDecompressBuffer(USHORT format, PUCHAR plain, ULONG plain_capacity,
                                   const UCHAR* packed, ULONG packed_size, PULONG plain_size);

}  // extern "C"
