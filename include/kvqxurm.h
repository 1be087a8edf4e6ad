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
