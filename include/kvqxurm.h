/* The erase library of Quorvidex: all that a host needs. For C and C++, 32-bit Windows only.
 *
 * Texts are UTF-16 and end with a terminator. Unless said otherwise, a function that returns int
 * gives 1 for success and 0 for failure.
 */
#ifndef KVQXURM_H
#define KVQXURM_H

#include <stddef.h>
#include <stdint.h>

#define KVQX_CALL __cdecl
#define KVQX_CALLBACK __stdcall

/* The layout of every record is fixed; a compiler that would lay one out differently stops here. */
#define KVQX_ASSERT_OFFSET(record, field, offset) \
  typedef char record##_##field##_is_misplaced[offsetof(record, field) == (offset) ? 1 : -1]
#define KVQX_ASSERT_SIZE(record, size) \
  typedef char record##_has_the_wrong_size[sizeof(record) == (size) ? 1 : -1]

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Start-up and shut-down ---------------------------------------------------------------------
 *
 * Call these from one thread, while no job runs.
 */

/* Prepares the functions on drives and regions. After a failure it may be called again; after a
 * success further calls do nothing, not even after DeinitUrm. */
int KVQX_CALL InitUrm(void);

/* Closes the log and ends the library's threads, so that FreeLibrary unloads it at once. Drives and
 * regions are out of reach until it is loaded anew. Always 1. */
int KVQX_CALL DeinitUrm(void);

/* ---- Jobs ---------------------------------------------------------------------------------------
 *
 * A job runs on threads of its own, and its function returns when they have all ended. A result of
 * 1 says that the job ran; what became of each object is in its reports.
 *
 * The reports go to the job's callback, from any of those threads or from the caller's, but never
 * two at a time. A record is valid during the call only. The callback answers 0 to stop: after the
 * first 0 no further object or step begins, and a second 0 breaks off the one in hand. Any other
 * answer, and a null callback, mean go on.
 */

enum {
  KVQX_METHOD_THREE_PASSES = 0, /* 0x00, 0xFF, random data; 5 is the same. */
  KVQX_METHOD_SEVEN_PASSES = 1,
  KVQX_METHOD_GUTMANN = 2, /* 35 passes */
  KVQX_METHOD_SIX_PASSES = 3,
  KVQX_METHOD_RANDOM = 4, /* One pass */
  KVQX_METHOD_ZEROS = 6   /* One pass */
};

enum {
  KVQX_RESULT_OK = 0,
  KVQX_RESULT_OPEN_FAILED = -2,
  KVQX_RESULT_OUT_OF_MEMORY = -3,
  KVQX_RESULT_STOPPED = -4,
  KVQX_RESULT_NO_PASSES = -5,
  KVQX_RESULT_BAD_ARGUMENT = -6,
  KVQX_RESULT_LOCK_REFUSED = -7,
  KVQX_RESULT_FAILED = -9, /* The Windows error says why. */
  KVQX_RESULT_NOT_NTFS = -10
};

/* A STARTING or ENDED flag is set only in the one report that announces it. The erase may start
 * before the analysis has ended, but never ends before it. */
enum {
  KVQX_PHASE_JOB_STARTING = 0x1,
  KVQX_PHASE_JOB_RUNNING = 0x2,
  KVQX_PHASE_JOB_ENDED = 0x4,
  KVQX_PHASE_ANALYSIS_STARTING = 0x10,
  KVQX_PHASE_ANALYSIS_RUNNING = 0x20,
  KVQX_PHASE_ANALYSIS_ENDED = 0x40,
  KVQX_PHASE_ERASE_STARTING = 0x100,
  KVQX_PHASE_ERASE_RUNNING = 0x200,
  KVQX_PHASE_ERASE_ENDED = 0x400
};

/* ---- Settings and hooks -------------------------------------------------------------------------
 *
 * A job takes the settings as they are when it starts. Each setter returns its argument. None of
 * these functions needs InitUrm.
 */

/* The most threads that analyse, and the most that erase; 4 at first. A job uses at least 1, and no
 * more than 32 or the number of processors. */
int KVQX_CALL GetThreadsLimit(void);
int KVQX_CALL SetThreadsLimit(int count);

/* How many milliseconds the erase waits for the analysis to end; 50000 at first. */
uint32_t KVQX_CALL GetAnalyzeAdvance(void);
uint32_t KVQX_CALL SetAnalyzeAdvance(uint32_t milliseconds);

/* The milliseconds between two reports of progress; 1000 at first. */
uint32_t KVQX_CALL GetUpdateInterval(void);
uint32_t KVQX_CALL SetUpdateInterval(uint32_t milliseconds);

enum {
  KVQX_QUESTION_VOLUME_IN_USE = 1,
  KVQX_QUESTION_TARGET_EXISTS = 2,
  KVQX_QUESTION_READ_ONLY_FILE = 3,
  KVQX_QUESTION_SYSTEM_FILE = 4
};

enum {
  /* For a volume that cannot be locked. Any other answer, or no prompt, dismounts it too. */
  KVQX_ANSWER_LOCK_AGAIN = 0,
  KVQX_ANSWER_GO_ON_UNLOCKED = 1,
  KVQX_ANSWER_DISMOUNT = 2,
  /* For a file to move. Any other answer, or no prompt, ends the move. */
  KVQX_ANSWER_YES = 3,
  KVQX_ANSWER_YES_TO_ALL = 4
};

typedef struct UserPromptRecord {
  uint32_t question; /* KVQX_QUESTION_... */
  wchar_t text[260]; /* The path that the file is to have, cut to fit; empty for a volume. */
} UserPromptRecord;
KVQX_ASSERT_OFFSET(UserPromptRecord, question, 0);
KVQX_ASSERT_OFFSET(UserPromptRecord, text, 4);
KVQX_ASSERT_SIZE(UserPromptRecord, 524);

typedef int(KVQX_CALLBACK* UserPrompt)(const UserPromptRecord* record);

/* The prompt is called on a thread of the job, while reports of progress go on. Null removes it.
 * Returns its argument. */
UserPrompt KVQX_CALLBACK InstallUserPrompt(UserPrompt prompt);

typedef struct InvalidParameterRecord {
  const wchar_t* expression; /* Each of the texts may be null. */
  const wchar_t* function;
  const wchar_t* file;
  uint32_t line;
} InvalidParameterRecord;
KVQX_ASSERT_OFFSET(InvalidParameterRecord, expression, 0);
KVQX_ASSERT_OFFSET(InvalidParameterRecord, function, 4);
KVQX_ASSERT_OFFSET(InvalidParameterRecord, file, 8);
KVQX_ASSERT_OFFSET(InvalidParameterRecord, line, 12);
KVQX_ASSERT_SIZE(InvalidParameterRecord, 16);

typedef int(KVQX_CALLBACK* InvalidParameterHook)(const InvalidParameterRecord* record);
typedef void(KVQX_CALL* RuntimeParameterHandler)(const wchar_t* expression, const wchar_t* function,
                                                 const wchar_t* file, unsigned line,
                                                 uintptr_t reserved);

/* Has the hook told of invalid parameters that the library's C runtime reports; with a null hook
 * they end the process. Returns the handler that the runtime had before. */
RuntimeParameterHandler KVQX_CALLBACK InstallInvalidParameterHandler(InvalidParameterHook hook);

typedef int(KVQX_CALLBACK* TestCallback)(void* scratch);

/* Calls back with 104 bytes of zeros and returns the answer; 0 for a null callback. */
int KVQX_CALL GuiTestBareFunky(int ignored, TestCallback callback);

/* ---- Files, folders, the registry and recycle bins ------------------------------------------- */

typedef struct FileWipingStatus FileWipingStatus;
typedef int(KVQX_CALLBACK* FileWipingCallback)(const FileWipingStatus* status);

struct FileWipingStatus {
  int32_t notification;    /* The report announces a change of `phases`. */
  uint32_t phases;         /* KVQX_PHASE_... */
  int32_t object_finished; /* The object is erased, or has failed; in an analysis, measured. */
  uint32_t reserved1;
  int64_t finish_time;     /* Of an erased object, in seconds since 1970. */
  int64_t object_size;     /* In bytes; 100 for a registry entry, 0 after a failure. */
  int64_t total;           /* Bytes to write for the objects analysed so far, in all passes. */
  int64_t done;            /* Bytes written. */
  int32_t object_starting; /* The object is about to be erased; an answer of 0 spares it. */
  int32_t object_analyzed;
  const wchar_t* object_path; /* The NT path ("\??\C:\...") in a report on an object, else null. */
  int32_t erased_objects;     /* Those that failed too. */
  int32_t analyzed_objects;
  uint32_t pass_index; /* Of the file written last, from 1. */
  uint32_t pass_count;
  int32_t remaining_seconds; /* -1 while there is no estimate. */
  int32_t percent;
  int32_t error;         /* The object has failed, and the next two fields say why. */
  int32_t engine_result; /* KVQX_RESULT_... */
  uint32_t win32_error;
  int32_t abort;                  /* The host has answered 0. */
  int32_t immediate_abort;        /* It has done so twice. */
  const wchar_t* analysis_cursor; /* From here on the fields are the library's own. */
  const wchar_t* erase_cursor;
  uint32_t method;
  uint32_t erase_start_tick;
  int32_t running_analysis_threads;
  int32_t running_erase_threads;
  FileWipingCallback callback;
  int32_t analyze_only;
  uint32_t reserved2;
  uint8_t locks[3][32];
  uint32_t reserved3;
};
KVQX_ASSERT_OFFSET(FileWipingStatus, notification, 0);
KVQX_ASSERT_OFFSET(FileWipingStatus, phases, 4);
KVQX_ASSERT_OFFSET(FileWipingStatus, object_finished, 8);
KVQX_ASSERT_OFFSET(FileWipingStatus, reserved1, 12);
KVQX_ASSERT_OFFSET(FileWipingStatus, finish_time, 16);
KVQX_ASSERT_OFFSET(FileWipingStatus, object_size, 24);
KVQX_ASSERT_OFFSET(FileWipingStatus, total, 32);
KVQX_ASSERT_OFFSET(FileWipingStatus, done, 40);
KVQX_ASSERT_OFFSET(FileWipingStatus, object_starting, 48);
KVQX_ASSERT_OFFSET(FileWipingStatus, object_analyzed, 52);
KVQX_ASSERT_OFFSET(FileWipingStatus, object_path, 56);
KVQX_ASSERT_OFFSET(FileWipingStatus, erased_objects, 60);
KVQX_ASSERT_OFFSET(FileWipingStatus, analyzed_objects, 64);
KVQX_ASSERT_OFFSET(FileWipingStatus, pass_index, 68);
KVQX_ASSERT_OFFSET(FileWipingStatus, pass_count, 72);
KVQX_ASSERT_OFFSET(FileWipingStatus, remaining_seconds, 76);
KVQX_ASSERT_OFFSET(FileWipingStatus, percent, 80);
KVQX_ASSERT_OFFSET(FileWipingStatus, error, 84);
KVQX_ASSERT_OFFSET(FileWipingStatus, engine_result, 88);
KVQX_ASSERT_OFFSET(FileWipingStatus, win32_error, 92);
KVQX_ASSERT_OFFSET(FileWipingStatus, abort, 96);
KVQX_ASSERT_OFFSET(FileWipingStatus, immediate_abort, 100);
KVQX_ASSERT_OFFSET(FileWipingStatus, analysis_cursor, 104);
KVQX_ASSERT_OFFSET(FileWipingStatus, erase_cursor, 108);
KVQX_ASSERT_OFFSET(FileWipingStatus, method, 112);
KVQX_ASSERT_OFFSET(FileWipingStatus, erase_start_tick, 116);
KVQX_ASSERT_OFFSET(FileWipingStatus, running_analysis_threads, 120);
KVQX_ASSERT_OFFSET(FileWipingStatus, running_erase_threads, 124);
KVQX_ASSERT_OFFSET(FileWipingStatus, callback, 128);
KVQX_ASSERT_OFFSET(FileWipingStatus, analyze_only, 132);
KVQX_ASSERT_OFFSET(FileWipingStatus, reserved2, 136);
KVQX_ASSERT_OFFSET(FileWipingStatus, locks, 140);
KVQX_ASSERT_OFFSET(FileWipingStatus, reserved3, 236);
KVQX_ASSERT_SIZE(FileWipingStatus, 240);

/* Erases the entries of a list of full paths, separated by "|", each of up to 32764 characters:
 *
 *   C:\folder\file                    a file with all its streams; \\server\... and \\?\... too
 *   C:\folder\  (ends in a backslash)  a folder, with its own streams
 *   @HKEY_CURRENT_USER\key\name       a registry value
 *   @HKEY_CURRENT_USER\key\  (ditto)   a registry key with all that is below it, but no whole root
 *
 * The other roots are HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG and HKEY_USERS.
 * The \\?\ forms are \\?\C:\..., \\?\UNC\server\share... and \\?\Volume{...}\...; any other entry,
 * such as a relative path or a bare drive "C:", fails with Windows error 161 and names nothing.
 *
 * The files go first, and then the other entries in their order. A folder goes only if it is empty
 * by then; otherwise it stays and is reported. So list its contents too, each subfolder behind what
 * it holds. A junction or symbolic link is removed and never followed. A file with several hard
 * links loses its content under all its names.
 *
 * A "*" in an entry is no wildcard. It marks a file that other programs may have open: that is
 * overwritten and deleted as far as they allow it, and counts as done if they do not (Windows error
 * 32, or 87 after the overwrite). What they append meanwhile is overwritten too; a file that goes
 * on growing stays, with Windows error 33. Any other failure is reported.
 *
 * With `analyze_only` the entries are measured and nothing is changed. Returns 0 for a null list or
 * a method above 6, and when threads or memory ran out. */
int KVQX_CALL RunList(const wchar_t* list, uint32_t method, int analyze_only,
                      FileWipingCallback callback);

/* Erases what is in a user's recycle bins on all fixed drives and RAM disks, as RunList does. `sid`
 * is the user, as "S-1-5-21-..."; null or empty for the caller. A text that is no SID gives 0. The
 * shell's files "desktop.ini" and "INFO2" stay, and so does a deleted folder that holds one; it is
 * reported. */
int KVQX_CALL ProcessTrash(const wchar_t* sid, uint32_t method, int analyze_only,
                           FileWipingCallback callback);

/* ---- Secure move ----------------------------------------------------------------------------- */

typedef struct _LISTMOVE_CALLBACK {
  uint32_t reserved1;
  uint32_t phases;         /* KVQX_PHASE_...; the erase phase is the move. */
  int32_t object_finished; /* With a path: that object has been moved. Else: final report. */
  uint32_t reserved2[5];
  const wchar_t* object_path; /* "C:\..." in a report on an object, else null. */
  uint32_t reserved3;
  int64_t total; /* Bytes to copy and to overwrite. */
  /* A file renamed within its volume counts in full, though nothing is written. In the final report
   * of a move that went through its whole list, done is total. */
  int64_t done;
  uint32_t objects_done;
  int32_t analyzed_objects;
  uint32_t pass_index; /* The copy is pass 1. */
  uint32_t pass_count;
  int32_t remaining_seconds; /* -1 while there is no estimate. */
  int32_t percent;
  int32_t error;         /* The object has failed; in the final report: not everything was moved. */
  int32_t engine_result; /* KVQX_RESULT_... */
  uint32_t win32_error;
  uint32_t reserved4;
} LISTMOVE_CALLBACK;
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, reserved1, 0);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, phases, 4);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, object_finished, 8);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, reserved2, 12);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, object_path, 32);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, reserved3, 36);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, total, 40);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, done, 48);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, objects_done, 56);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, analyzed_objects, 60);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, pass_index, 64);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, pass_count, 68);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, remaining_seconds, 72);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, percent, 76);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, error, 80);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, engine_result, 84);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, win32_error, 88);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, reserved4, 92);
KVQX_ASSERT_SIZE(LISTMOVE_CALLBACK, 96);

/* The record is null at the end of a pass, where the library only asks whether to go on. */
typedef int(KVQX_CALLBACK* MoveCallback)(const LISTMOVE_CALLBACK* status);

/* Moves files, and folders with all that is in them, into the target folder, and leaves no readable
 * copy behind. The list is that of RunList without "*" and "@". Existing targets, read-only files
 * and system files are put to the user prompt. A null list, and a null or empty target, give 0 and
 * no report. A target that is no full path fails with Windows error 161. */
int KVQX_CALL MoveFiles(const wchar_t* list, const wchar_t* target, uint32_t method,
                        MoveCallback callback);

/* ---- Drives and regions -------------------------------------------------------------------------
 *
 * The library lists the disks by their numbers and then the floppy drives. It takes the list on
 * first use and keeps it until RefreshDrives: call that after a change, one by an erase too, and
 * read ids and indexes anew. Listing gives every volume without a drive letter the next free one.
 *
 * These functions and the jobs on drives and regions give 0 before InitUrm and after DeinitUrm.
 * Call them from one thread at a time.
 */

enum {
  KVQX_REGION_UNUSABLE = 0, /* An extended partition as a whole, a gap, or a small free space. */
  /* Unallocated space; but also an area that the disk needs, as the tables of a GPT disk and the
   * database of a dynamic one, which EraseRegion refuses. */
  KVQX_REGION_NO_VOLUME = 1,
  KVQX_REGION_VOLUME = 2 /* A partition, or one extent of a dynamic volume. */
};

/* All is zero for an unusable region, and so is what concerns the volume where there is none. A
 * path that does not fit is left empty; other texts are cut. */
typedef struct RegionRecord {
  uint32_t kind;            /* KVQX_REGION_... */
  wchar_t device_name[260]; /* The NT path of the drive. */
  wchar_t volume_path[260]; /* "\\?\Volume{...}"; empty when Windows has not mounted it. */
  wchar_t label[128];
  wchar_t file_system[20]; /* "NTFS", "FAT", "FAT32", "EXFAT", "RAW", "UNKNOWN" and others. */
  wchar_t drive_letter;    /* 0 for none. */
  uint16_t reserved1;
  uint64_t start; /* In bytes, like the length. */
  uint64_t length;
  uint32_t active;          /* 2 for the active partition of an MBR disk, else 0. */
  uint32_t system_volume;   /* 1 when Windows runs from it. */
  uint32_t has_paging_file; /* 1 or 0. */
  uint32_t reserved2;
} RegionRecord;
KVQX_ASSERT_OFFSET(RegionRecord, kind, 0);
KVQX_ASSERT_OFFSET(RegionRecord, device_name, 4);
KVQX_ASSERT_OFFSET(RegionRecord, volume_path, 524);
KVQX_ASSERT_OFFSET(RegionRecord, label, 1044);
KVQX_ASSERT_OFFSET(RegionRecord, file_system, 1300);
KVQX_ASSERT_OFFSET(RegionRecord, drive_letter, 1340);
KVQX_ASSERT_OFFSET(RegionRecord, start, 1344);
KVQX_ASSERT_OFFSET(RegionRecord, length, 1352);
KVQX_ASSERT_OFFSET(RegionRecord, active, 1360);
KVQX_ASSERT_OFFSET(RegionRecord, system_volume, 1364);
KVQX_ASSERT_OFFSET(RegionRecord, has_paging_file, 1368);
KVQX_ASSERT_SIZE(RegionRecord, 1376);

enum { KVQX_DRIVE_DISK = 1, KVQX_DRIVE_FLOPPY = 2 };

typedef struct DriveRecord {
  uint32_t kind;            /* KVQX_DRIVE_... */
  wchar_t device_name[260]; /* An NT path; an identifier for a missing dynamic disk. */
  wchar_t model[128];
  wchar_t serial_number[128];
  wchar_t revision[128];
  uint32_t reserved1;
  uint64_t capacity; /* In bytes. */
  uint32_t number;
  /* The number in the top byte, and in the next one 0 for a disk without a partition table, 1 for
   * MBR, 2 for GPT, 3 for a dynamic disk, 4 for a CD/DVD and 5 for a floppy drive. */
  uint32_t id;
  uint32_t region_count;
  uint32_t reserved2;
  RegionRecord regions[1]; /* As many as there are, by their starts; one of zeros for none. */
} DriveRecord;
KVQX_ASSERT_OFFSET(DriveRecord, kind, 0);
KVQX_ASSERT_OFFSET(DriveRecord, device_name, 4);
KVQX_ASSERT_OFFSET(DriveRecord, model, 524);
KVQX_ASSERT_OFFSET(DriveRecord, serial_number, 780);
KVQX_ASSERT_OFFSET(DriveRecord, revision, 1036);
KVQX_ASSERT_OFFSET(DriveRecord, capacity, 1296);
KVQX_ASSERT_OFFSET(DriveRecord, number, 1304);
KVQX_ASSERT_OFFSET(DriveRecord, id, 1308);
KVQX_ASSERT_OFFSET(DriveRecord, region_count, 1312);
KVQX_ASSERT_OFFSET(DriveRecord, regions, 1320);
KVQX_ASSERT_SIZE(DriveRecord, 2696);

/* 1 when the drives were listed afresh. 0 when they could not all be listed, and also while another
 * thread's job or refresh is changing the list: a list that was read before then stays as it was,
 * with its ids and indexes; the first holds what could be listed. */
int KVQX_CALL RefreshDrives(void);

int KVQX_CALL GetDriveCount(void);

/* 0 for an unknown id. */
int KVQX_CALL GetDriveRegionsCount(uint32_t drive_id);

/* Describes the drive at a position in the list, from 0. Free the record with FreeDriveProparty.
 * Gives 0, and sets the pointer to null, for a position outside the list. */
int KVQX_CALL GetDriveProparty(int position, DriveRecord** record);

/* Sets the pointer to null. A null pointer or address is ignored. */
void KVQX_CALL FreeDriveProparty(DriveRecord** record);

/* The record is the library's and is overwritten by the next call; null after a failure. */
int KVQX_CALL GetRegionProparty(uint32_t drive_id, int region_index, RegionRecord** record);

/* ---- Disks, volumes and regions -------------------------------------------------------------- */

typedef struct _DISKEARSE_CALLBACK {
  int64_t sectors_done; /* In this pass. */
  int64_t sector_count;
  int64_t total;       /* The bytes of the target. */
  int64_t done;        /* In this pass. */
  uint32_t pass_index; /* From 1. */
  uint32_t pass_count;
  /* Until the whole erase ends: the bytes of this pass and of the passes still to come, at the rate
   * of all that was written so far; -1 while there is no estimate. */
  int32_t remaining_seconds;
  int32_t percent;       /* Of this pass. */
  int32_t error;         /* A write has failed; in the final report: not all was erased. */
  int32_t engine_result; /* KVQX_RESULT_... */
  uint32_t win32_error;
  int32_t final_report;    /* The erase has ended, and the error fields say how. */
  int32_t abort;           /* The host has answered 0. */
  int32_t immediate_abort; /* It has done so twice. */
} DISKEARSE_CALLBACK;
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, sectors_done, 0);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, sector_count, 8);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, total, 16);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, done, 24);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, pass_index, 32);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, pass_count, 36);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, remaining_seconds, 40);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, percent, 44);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, error, 48);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, engine_result, 52);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, win32_error, 56);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, final_report, 60);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, abort, 64);
KVQX_ASSERT_OFFSET(DISKEARSE_CALLBACK, immediate_abort, 68);
KVQX_ASSERT_SIZE(DISKEARSE_CALLBACK, 72);

/* The record is null at the end of a pass, where the library only asks whether to go on. The erase
 * is one step: once it has begun, only a second 0 ends it. It goes on after a failed write. A 0
 * that comes while the user prompt is open still spares the volume. */
typedef int(KVQX_CALLBACK* DiskEraseCallback)(const DISKEARSE_CALLBACK* status);

/* Overwrites every sector of a disk. From Server 2008 on an offline disk is first brought online,
 * unless the callback has answered 0 by then. That takes a few seconds without reports, and costs
 * the disk its partitions. With `analyze_only` nothing is changed. Gives 0 for an unknown id. */
int KVQX_CALL EraseDisk(uint32_t drive_id, uint32_t method, int analyze_only,
                        DiskEraseCallback callback);

/* Overwrites a region without a volume, or else the region's whole volume with all its extents. A
 * volume that is in use is put to the user prompt; one that was locked is dismounted before it is
 * unlocked, so that it has no file system afterwards. Gives 0 and writes nothing for an unknown or
 * unusable region, and for the tables of a GPT disk or the database of a dynamic one. A region
 * without a volume is checked against the disk's table as it is now: when that table, even an
 * empty one, or a partition lies in the region, the result is 0 and nothing is written. On a
 * dynamic disk the same holds for its volumes as the disk service tells them now, and for any
 * region when the service cannot tell.
 *
 * The system volume is not written. Its erase at the next start of Windows is armed instead, with
 * the files that TotalErase needs; the result tells whether it is, and the callback is not called.
 * There, `analyze_only` arms a simulation. */
int KVQX_CALL EraseRegion(uint32_t drive_id, int region_index, uint32_t method, int analyze_only,
                          DiskEraseCallback callback);

/* ---- Free space ------------------------------------------------------------------------------ */

/* A STARTING or ENDED flag is set only in a report that announces it, together with the step's
 * RUNNING flag. The job's own ENDED flag comes alone. The analysis of the tips is announced twice,
 * for the listing of the files and for their measuring; their wipe may begin meanwhile. */
enum {
  KVQX_STEP_JOB_STARTING = 0x1,
  KVQX_STEP_JOB_RUNNING = 0x2,
  KVQX_STEP_JOB_ENDED = 0x4,
  KVQX_STEP_TIP_ANALYSIS_STARTING = 0x10,
  KVQX_STEP_TIP_ANALYSIS_RUNNING = 0x200000,
  KVQX_STEP_TIP_ANALYSIS_ENDED = 0x40,
  KVQX_STEP_TIP_WIPE_STARTING = 0x20,
  KVQX_STEP_TIP_WIPE_RUNNING = 0x100000,
  KVQX_STEP_TIP_WIPE_ENDED = 0x80,
  KVQX_STEP_FAT_ANALYSIS_STARTING = 0x100,
  KVQX_STEP_FAT_ANALYSIS_RUNNING = 0x800000,
  KVQX_STEP_FAT_ANALYSIS_ENDED = 0x200,
  KVQX_STEP_FAT_WIPE_STARTING = 0x400,
  KVQX_STEP_FAT_WIPE_RUNNING = 0x400000,
  KVQX_STEP_FAT_WIPE_ENDED = 0x800,
  KVQX_STEP_MFT_ANALYSIS_STARTING = 0x1000,
  KVQX_STEP_MFT_ANALYSIS_RUNNING = 0x2000000,
  KVQX_STEP_MFT_ANALYSIS_ENDED = 0x2000,
  KVQX_STEP_MFT_WIPE_STARTING = 0x4000,
  KVQX_STEP_MFT_WIPE_RUNNING = 0x1000000,
  KVQX_STEP_MFT_WIPE_ENDED = 0x8000,
  KVQX_STEP_CLUSTER_ANALYSIS_STARTING = 0x10000,
  KVQX_STEP_CLUSTER_ANALYSIS_RUNNING = 0x8000000,
  KVQX_STEP_CLUSTER_ANALYSIS_ENDED = 0x20000,
  KVQX_STEP_CLUSTER_WIPE_STARTING = 0x40000,
  KVQX_STEP_CLUSTER_WIPE_RUNNING = 0x4000000,
  KVQX_STEP_CLUSTER_WIPE_ENDED = 0x80000
};

typedef struct _FREESPACEWIPING_CALLBACK {
  int32_t notification; /* The report announces a change of `steps`. */
  uint32_t steps;       /* KVQX_STEP_... */
  /* "Volume{...}\folder\file" in the report that follows the wipe of its tips, else null. */
  const wchar_t* object_path;
  uint32_t reserved1;
  int64_t files_wiped; /* Those that failed too. */
  int64_t files_analyzed;
  int64_t entries_wiped;  /* MFT records or FAT entries. */
  int64_t free_records;   /* Of the MFT. */
  int64_t entry_count;    /* What the step in hand goes through. */
  int64_t clusters_wiped; /* Summed over all passes. */
  int64_t free_clusters;
  /* Bytes to wipe and wiped, of all steps and passes together; done never exceeds total. The total
   * grows as the analysis goes on, and a step that has gone well counts what it really wrote. */
  int64_t total;
  int64_t done;
  uint32_t pass_index; /* Of the step in hand, from 1; 0 until it has begun a pass. */
  uint32_t pass_count;
  int32_t remaining_seconds; /* -1 while there is no estimate. */
  int32_t percent;           /* Of done in total; 0 until the analysis is over, then only rises. */
  int32_t error;             /* A write, a file or a step has failed; the job goes on. */
  int32_t engine_result;     /* KVQX_RESULT_... */
  uint32_t win32_error;
  uint32_t reserved2;
  int64_t current_record;  /* The number of the MFT record that the step in hand handled last. */
  int64_t current_cluster; /* The first of the clusters that it handled last. */
} FREESPACEWIPING_CALLBACK;
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, notification, 0);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, steps, 4);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, object_path, 8);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, files_wiped, 16);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, files_analyzed, 24);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, entries_wiped, 32);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, free_records, 40);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, entry_count, 48);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, clusters_wiped, 56);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, free_clusters, 64);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, total, 72);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, done, 80);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, pass_index, 88);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, pass_count, 92);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, remaining_seconds, 96);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, percent, 100);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, error, 104);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, engine_result, 108);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, win32_error, 112);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, current_record, 120);
KVQX_ASSERT_OFFSET(FREESPACEWIPING_CALLBACK, current_cluster, 128);
KVQX_ASSERT_SIZE(FREESPACEWIPING_CALLBACK, 136);

/* The record is null at the end of a pass, where the library only asks whether to go on. */
typedef int(KVQX_CALLBACK* FreespaceCallback)(const FREESPACEWIPING_CALLBACK* status);

typedef struct FreespaceRequest {
  uint32_t drive_id;
  int32_t region_index;
  int32_t analyze_only; /* Measure, and change nothing. */
  int32_t cluster_tips; /* The slack behind the end of each file. */
  int32_t entries;      /* Free MFT records on NTFS, unused directory entries on FAT. */
  int32_t free_clusters;
  uint32_t method; /* KVQX_METHOD_... */
  FreespaceCallback callback;
} FreespaceRequest;
KVQX_ASSERT_OFFSET(FreespaceRequest, drive_id, 0);
KVQX_ASSERT_OFFSET(FreespaceRequest, region_index, 4);
KVQX_ASSERT_OFFSET(FreespaceRequest, analyze_only, 8);
KVQX_ASSERT_OFFSET(FreespaceRequest, cluster_tips, 12);
KVQX_ASSERT_OFFSET(FreespaceRequest, entries, 16);
KVQX_ASSERT_OFFSET(FreespaceRequest, free_clusters, 20);
KVQX_ASSERT_OFFSET(FreespaceRequest, method, 24);
KVQX_ASSERT_OFFSET(FreespaceRequest, callback, 28);
KVQX_ASSERT_SIZE(FreespaceRequest, 32);

/* Wipes what the region's volume holds outside its files, in the order of the request's three
 * steps. For the entries the volume is locked, which may be put to the user prompt, unless it is an
 * NTFS volume that Windows runs from or that holds a paging file; before Vista the free clusters
 * are written under a lock too, if one is granted at once. Free MFT records and free clusters are
 * written directly only while the volume is locked. Without the lock (such a volume, the answer
 * KVQX_ANSWER_GO_ON_UNLOCKED, or a file system that refuses raw writes) the file system fills them:
 * fill files named KVQXRUBBER*.BIN, in the root or in a folder KVQXRUBBERC*, come and go meanwhile.
 * Unused FAT entries are not written then, and that step fails with access denied. A volume that
 * was written under the lock is dismounted before it is unlocked, and its file system read anew.
 * Gives 0 for a null request or an unknown region.
 *
 * Files that are compressed, sparse, offline or links keep their tips without a report, and so do
 * those in a subfolder to which access is denied. */
int KVQX_CALL EraseFreespace(const FreespaceRequest* request);

/* ---- Boot-time erase ------------------------------------------------------------------------- */

typedef struct BootEraseRecord {
  int32_t simulate; /* Ignored by TotalErase: the erase is real. */
  uint32_t reserved;
  int32_t reboot;        /* Force a reboot when the library is unloaded or the process ends. */
  wchar_t log_path[260]; /* Ignored by TotalErase. */
  uint32_t method;       /* KVQX_METHOD_... */
} BootEraseRecord;
KVQX_ASSERT_OFFSET(BootEraseRecord, simulate, 0);
KVQX_ASSERT_OFFSET(BootEraseRecord, reserved, 4);
KVQX_ASSERT_OFFSET(BootEraseRecord, reboot, 8);
KVQX_ASSERT_OFFSET(BootEraseRecord, log_path, 12);
KVQX_ASSERT_OFFSET(BootEraseRecord, method, 532);
KVQX_ASSERT_SIZE(BootEraseRecord, 536);

/* Arms the erase of ALL disks at the next start of Windows. KVQXCMDN.EXE, KVQXCLRS.DLL and
 * KVTMAPI.DLL must lie beside the host program; they are copied to the system folder. A result of 0
 * means that this call has armed nothing and arranged no reboot. */
int KVQX_CALL TotalErase(const BootEraseRecord* record);

/* ---- Exchange with the product's other processes ------------------------------------------------
 *
 * Each value travels in named shared memory that lives until every process that set it has ended
 * or unloaded the library. A process that only reads it needs no more than the right to read it.
 * The memory keeps the size that the first text gave it, which Windows may round up to whole pages;
 * a text that does not fit fails and leaves the old one.
 * There is no lock. None of these functions needs InitUrm.
 */

int KVQX_CALL SetShellCommand(int command);

/* The command as decimal text; the empty text when there is none or it has more than 9 characters.
 * The buffer is the library's, is shared by all threads and is overwritten by the next call. */
const wchar_t* KVQX_CALL GetShellCommand(void);

int KVQX_CALL SetShellList(const wchar_t* list);

/* A copy of the list, to be freed with FreeShellList; null when there is none or it is empty. */
wchar_t* KVQX_CALL GetShellList(void);

/* Null is ignored. */
void KVQX_CALL FreeShellList(wchar_t* list);

int KVQX_CALL SetShellMoveTarget(const wchar_t* target);

/* The move target, or the empty text when there is none or it has more than 32767 characters. The
 * buffer is the library's, is shared by all threads and is overwritten by the next call. */
const wchar_t* KVQX_CALL GetShellMoveTarget(void);

/* ---- Error messages -------------------------------------------------------------------------- */

/* The system's text for a Windows error number, in the user's language and without its line end,
 * to be freed with FreeWin32ErrorMessage; null when the system has none. */
wchar_t* KVQX_CALL GetWin32ErrorMessage(uint32_t error);

/* Null is ignored. */
void KVQX_CALL FreeWin32ErrorMessage(wchar_t* message);

#ifdef __cplusplus
}
#endif

#endif /* KVQXURM_H */
