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
  wchar_t text[260]; /* The file's path, cut to fit; empty for a volume. */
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
KVQX_ASSERT_OFFSET(FileWipingStatus, locks, 140);
KVQX_ASSERT_SIZE(FileWipingStatus, 240);

/* Erases the entries of a list, which are separated by "|" and have up to 32764 characters each:
 *
 *   C:\folder\file                    a file with all its streams; \\server\... and \\?\... too
 *   C:\folder\  (ends in a backslash)  a folder
 *   @HKEY_CURRENT_USER\key\name       a registry value
 *   @HKEY_CURRENT_USER\key\  (ditto)   a registry key with all that is below it, but no whole root
 *
 * The other roots are HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG and HKEY_USERS.
 *
 * The files go first, and then the other entries in their order. A folder goes only if it is empty
 * by then; otherwise it stays and is reported. So list its contents too, each subfolder behind what
 * it holds. A junction or symbolic link is removed and never followed. A file with several hard
 * links loses its content under all its names.
 *
 * A "*" in an entry is no wildcard. It marks a file that other programs may have open: that is
 * erased if they allow it, and counts as done if they do not (Windows errors 32 and 87).
 *
 * With `analyze_only` the entries are measured and nothing is changed. Returns 0 for a null list or
 * a method above 6, and when threads or memory ran out. */
int KVQX_CALL RunList(const wchar_t* list, uint32_t method, int analyze_only,
                      FileWipingCallback callback);

/* Erases what is in a user's recycle bins on all fixed drives, as RunList does. `sid` is the user,
 * as "S-1-5-21-..."; null or empty for the caller. Any other text gives 0. */
int KVQX_CALL ProcessTrash(const wchar_t* sid, uint32_t method, int analyze_only,
                           FileWipingCallback callback);

/* ---- Secure move ----------------------------------------------------------------------------- */

typedef struct _LISTMOVE_CALLBACK {
  uint32_t reserved1;
  uint32_t phases;         /* KVQX_PHASE_...; the erase phase is the move. */
  int32_t object_finished; /* With a path: the move has passed that object. Else: final report. */
  uint32_t reserved2[5];
  const wchar_t* object_path; /* "C:\..." in a report on an object, else null. */
  uint32_t reserved3;
  int64_t total; /* Bytes to copy and to overwrite. */
  int64_t done;  /* A move within one volume writes none. */
  uint32_t objects_done;
  int32_t analyzed_objects;
  uint32_t pass_index; /* The copy is pass 1. */
  uint32_t pass_count;
  int32_t remaining_seconds; /* -1 while there is no estimate. */
  int32_t percent;
  int32_t error;         /* In the final report: not everything was moved. */
  int32_t engine_result; /* KVQX_RESULT_... */
  uint32_t win32_error;
  uint32_t reserved4;
} LISTMOVE_CALLBACK;
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, phases, 4);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, object_finished, 8);
KVQX_ASSERT_OFFSET(LISTMOVE_CALLBACK, object_path, 32);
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
KVQX_ASSERT_SIZE(LISTMOVE_CALLBACK, 96);

/* The record is null at the end of a pass, where the library only asks whether to go on. The answer
 * to a report that announces the start or the end of a phase is ignored. */
typedef int(KVQX_CALLBACK* MoveCallback)(const LISTMOVE_CALLBACK* status);

/* Moves files, and folders with all that is in them, into the target folder, and leaves no readable
 * copy behind. The list is that of RunList without "*" and "@". Existing targets, read-only files
 * and system files are put to the user prompt. An empty target moves nothing; a null list or target
 * gives 0. */
int KVQX_CALL MoveFiles(const wchar_t* list, const wchar_t* target, uint32_t method,
                        MoveCallback callback);

/* ---- Boot-time erase ------------------------------------------------------------------------- */

typedef struct BootEraseRecord {
  int32_t simulate; /* Ignored by TotalErase: the erase is real. */
  uint32_t reserved;
  int32_t reboot;        /* Force a reboot when the library is unloaded or the process ends. */
  wchar_t log_path[260]; /* Ignored by TotalErase. */
  uint32_t method;       /* KVQX_METHOD_... */
} BootEraseRecord;
KVQX_ASSERT_OFFSET(BootEraseRecord, simulate, 0);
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
 * Each value travels in named shared memory that lives until every process that set it has ended.
 * The memory keeps the size of the first text set, so a longer one fails and leaves the old one.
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
