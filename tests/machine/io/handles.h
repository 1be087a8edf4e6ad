// The table of the machine's handles. Each is a real, signalled event, so that its value is unique
// in the process and a wait on it ends.
#pragma once

#include <vector>

#include "tests/machine/device.h"

namespace machine {

// Makes a handle that Wine has duplicated stand for the same file.
void AdoptHandle(HANDLE handle, std::shared_ptr<File> file);
// Closes the file with its last handle. The event is the caller's to close.
void DropHandle(HANDLE handle);

// One for each handle.
std::vector<std::shared_ptr<File>> OpenFiles();
void ForgetHandles();

// Keeps the result of a pending call back until the handle is awaited. Null forgets it.
void DeferResult(HANDLE handle, IO_STATUS_BLOCK* target, const IO_STATUS_BLOCK& result);
void DeliverResult(HANDLE handle);

}  // namespace machine
