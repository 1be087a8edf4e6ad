/*
 * Runs a child process with memory files as its standard input, output and error, waits for it,
 * and returns its exit code and both texts. As the streams are files and not pipes, a child with
 * much output cannot block on a reader.
 */
#include "tests/machine/backend/process.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace machine::backend {
namespace {

constexpr int kCannotStart = 127;
constexpr int kKilled = 128;

class MemoryFile {
 public:
  // Writing at an explicit offset leaves the file position at 0, where the child starts to read. A
  // failed memfd_create gives -1, which makes the write fail too.
  explicit MemoryFile(const std::string& text = {}) : file_(memfd_create("stream", MFD_CLOEXEC)) {
    if (pwrite(file_, text.data(), text.size(), 0) < 0) Refuse(Status::kIoDeviceError);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { close(file_); }

  int get() const { return file_; }

  std::string Text() const {
    std::string text(lseek(file_, 0, SEEK_END), '\0');
    if (pread(file_, text.data(), text.size(), 0) < 0) Refuse(Status::kIoDeviceError);
    return text;
  }

 private:
  int file_;
};

}  // namespace

Outcome RunProgram(std::vector<std::string> arguments, const std::string& input) {
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  const MemoryFile streams[] = {MemoryFile{input}, MemoryFile{}, MemoryFile{}};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int number = 0; number < std::ssize(streams); ++number) {
    // The duplicates lose the close-on-exec flag that the originals have, so the child keeps just
    // 0, 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, streams[number].get(), number);
  }
  pid_t child = 0;
  const int error =
      posix_spawnp(&child, arguments.at(0).c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return {kCannotStart, {}, arguments[0] + ": " + std::strerror(error)};

  int status = 0;
  if (waitpid(child, &status, 0) != child) Refuse(Status::kIoDeviceError);
  // A child ended by signal 9 gives 128 + 9 = 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : kKilled + WTERMSIG(status),
          streams[STDOUT_FILENO].Text(), streams[STDERR_FILENO].Text()};
}

}  // namespace machine::backend
