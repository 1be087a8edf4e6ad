/* A small host. It makes a sample folder in the current one, erases it with a progress bar and a
 * line for each object, and shows that it is gone. It touches nothing but what it has made. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "kvqxurm.h"

#define COUNT(array) (sizeof(array) / sizeof *(array))

enum { BAR_WIDTH = 30, LINE_WIDTH = 70, NT_PREFIX_LENGTH = 4 };

/* A folder ends in a backslash, and stands before what it holds. */
static const struct {
  const wchar_t* name;
  int kibibytes;
} samples[] = {
    {L"sample\\", 0},
    {L"sample\\passwords.txt", 1},
    {L"sample\\tax return.pdf", 700},
    {L"sample\\photos\\", 0},
    {L"sample\\photos\\beach.jpg", 3000},
    {L"sample\\photos\\party.jpg", 5000},
};

static int failures;

static int MakeFile(const wchar_t* path, int kibibytes) {
  char block[1024];
  FILE* file = _wfopen(path, L"wb");
  if (file == NULL) return 0;
  memset(block, 's', sizeof block);
  while (kibibytes-- > 0) fwrite(block, sizeof block, 1, file);
  return fclose(file) == 0;
}

/* Fails when the sample folder is there already. */
static int MakeSamples(void) {
  for (size_t i = 0; i < COUNT(samples); ++i) {
    const wchar_t* name = samples[i].name;
    const int is_folder = name[wcslen(name) - 1] == L'\\';
    if (!(is_folder ? CreateDirectoryW(name, NULL) : MakeFile(name, samples[i].kibibytes)))
      return 0;
  }
  return 1;
}

/* The library takes full paths, and removes a folder only when it is empty: so the list names
 * everything, and each folder behind what it holds. */
static int ListSamples(wchar_t* list) {
  for (size_t i = COUNT(samples); i-- > 0;) {
    const DWORD length = GetFullPathNameW(samples[i].name, MAX_PATH, list, NULL);
    if (length == 0 || length >= MAX_PATH) return 0;
    list += length;
    *list++ = L'|';
  }
  *list = L'\0';
  return 1;
}

static void PrintObject(const FileWipingStatus* status) {
  printf("\r%*s\r  %s  %ls\n", LINE_WIDTH, "", status->error ? "FAILED" : "erased",
         status->object_path + NT_PREFIX_LENGTH);
  if (status->error) {
    wchar_t* reason = GetWin32ErrorMessage(status->win32_error);
    printf("          %ls\n", reason ? reason : L"");
    FreeWin32ErrorMessage(reason);
    ++failures;
  }
}

static void PrintBar(const FileWipingStatus* status) {
  char bar[BAR_WIDTH + 1] = {0};
  memset(bar, '#', status->percent * BAR_WIDTH / 100);
  printf("\r  [%-*s] %3d %%  %d of %d objects", BAR_WIDTH, bar, (int)status->percent,
         (int)status->erased_objects, (int)status->analyzed_objects);
  fflush(stdout);
}

/* Called from several threads, but never from two at once. */
static int KVQX_CALLBACK OnReport(const FileWipingStatus* status) {
  if (status->object_finished) PrintObject(status);
  if (status->phases & KVQX_PHASE_ERASE_RUNNING) PrintBar(status);
  return 1; /* 0 would stop the job. */
}

int main(void) {
  static wchar_t list[COUNT(samples) * MAX_PATH + 1];
  if (!MakeSamples() || !ListSamples(list)) {
    puts("The sample folder could not be made.");
    return 1;
  }

  puts("Erasing the sample folder in three passes:");
  SetUpdateInterval(100);
  const int ran = RunList(list, KVQX_METHOD_THREE_PASSES, 0, OnReport);

  const int gone = GetFileAttributesW(samples[0].name) == INVALID_FILE_ATTRIBUTES;
  printf("\nThe sample folder is %s.\n", gone ? "gone" : "still there");
  return ran && gone && failures == 0 ? 0 : 1;
}
