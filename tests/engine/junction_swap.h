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

// Moves "tree\sub" to "tree\zmoved", where the walk has yet to come, and puts a junction to
// `target` under its name.
inline void SwapTreeSubForJunction(machine::Volume& volume, const std::wstring& target) {
  base::UniqueHandle sub;
  REQUIRE(engine::SyncCreateFile(
              &sub, volume.NtPath(L"tree\\sub"),
              {DELETE | SYNCHRONIZE, engine::kShareAll, engine::kFolderOptions}) == STATUS_SUCCESS);
  REQUIRE(engine::RenameEntry(sub.get(), volume.NtPath(L"tree\\zmoved"), nullptr) ==
          STATUS_SUCCESS);
  sub.reset();
  volume.MakeJunction(L"tree\\sub", target);
}

}  // namespace test
