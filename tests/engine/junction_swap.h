// Another program that swaps a folder on a walk's way for a junction while the walk goes on.
#pragma once

#include <string>

#include "engine/io/file_info.h"
#include "engine/io/open.h"
#include "tests/machine/machine.h"
#include "tests/support/test.h"

namespace test {

// Whether a call names the folder "tree\sub", with or without its backslash.
inline bool NamesTreeSub(const machine::Call& call) {
  return call.name.ends_with(L"\\tree\\sub") || call.name.ends_with(L"\\tree\\sub\\");
}

// Another user renames the entry at `path` to `aside`, by a handle of its own, as any program may
// while the library works; `options` open a folder or a file, or a link itself.
inline void MoveAside(machine::Volume& volume, const std::wstring& path, const std::wstring& aside,
                      ULONG options) {
  base::UniqueHandle entry;
  REQUIRE(engine::SyncCreateFile(&entry, volume.NtPath(path),
                                 {DELETE | SYNCHRONIZE, engine::kShareAll, options}) ==
          STATUS_SUCCESS);
  REQUIRE(engine::RenameEntry(entry.get(), volume.NtPath(aside), nullptr) == STATUS_SUCCESS);
}

// Moves "tree\sub" to "tree\zmoved", where the walk has yet to come, and puts a junction to
// `target` under its name.
inline void SwapTreeSubForJunction(machine::Volume& volume, const std::wstring& target) {
  MoveAside(volume, L"tree\\sub", L"tree\\zmoved", engine::kFolderOptions);
  volume.MakeJunction(L"tree\\sub", target);
}

}  // namespace test
