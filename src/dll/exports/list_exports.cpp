// The jobs on lists of files: erasing, recycle bins and the secure move.
#include "kvqxurm.h"
#include "src/dll/exports/boundary.h"
#include "src/dll/jobs/file_moving.h"
#include "src/dll/jobs/trash_wiping.h"
#include "src/dll/system/security.h"

int RunList(const wchar_t* list, uint32_t method, int analyze_only, FileWipingCallback callback) {
  const LogScope scope{L"CUrm::RunList", LogScope::kOuter};
  return Guarded([&] { return CFileWiping{}.Process(list, method, analyze_only != 0, callback); });
}

int ProcessTrash(const wchar_t* sid, uint32_t method, int analyze_only,
                 FileWipingCallback callback) {
  const LogScope scope{L"CUrm::ProcessTrash", LogScope::kOuter};
  return Guarded([&] {
    // The text becomes part of a path that is wiped.
    const std::wstring user = sid != nullptr ? sid : L"";
    if (!user.empty() && !IsWellFormedSid(user)) return false;
    return CTrashWiping{user}.Process(method, analyze_only != 0, callback);
  });
}

int MoveFiles(const wchar_t* list, const wchar_t* target, uint32_t method, MoveCallback callback) {
  const LogScope scope{L"CUrm::MoveFiles", LogScope::kOuter};
  // Without a target there is nowhere to move to, and nothing to measure or report.
  if (list == nullptr || target == nullptr || *target == L'\0') return 0;
  return Guarded([&] {
    return CFileMoving{list, target, method, /*analyze_only=*/false, callback}.StartProcessing();
  });
}
