// Whether what was opened again at a name is still what was looked at there, before anything is
// done to it.
#pragma once

#include "base/nt.h"

namespace engine {

// By the file's number and its volume. Where the file system gives its files no numbers, as some
// shares do, the time of creation tells them apart: that of another's file is not the user's to
// set.
bool IsSameFile(HANDLE looked_at, HANDLE opened);

}  // namespace engine
