/*
 * Starts the back end as a Linux child process and carries the bytes of the wire over two pipes,
 * one for requests and one for replies. The pipes are made and read with 32-bit Linux system calls
 * straight from this Windows program.
 */
#include "tests/machine/remote.h"

#include "base/handle.h"

namespace machine::remote {
namespace {

// Under Wine this is a Linux process, so it can have Linux pipes. Sockets and pipes of Windows
// would take every request through Wine's server, at many times the cost.
enum class SystemCall { kRead = 3, kWrite = 4, kClose = 6, kPipe = 42, kControl = 55 };
constexpr int kInterrupted = -4;
constexpr int kSetDescriptorFlags = 2;
constexpr int kCloseOnExec = 1;
constexpr int kSetPipeSize = 1031;
constexpr int kPipeSize = 1 << 20;

// Returns what the kernel does: a count or 0 on success, a negative error number on failure.
// Interrupted calls are repeated.
int Linux(SystemCall number, auto first, auto second, int third = 0) {
  int result = 0;
  do {
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(number), "b"(first), "c"(second), "d"(third)
                 : "memory");
  } while (result == kInterrupted);
  return result;
}

// The kernel writes the two descriptors to `this`, so reader and writer must stay the first
// members, in this order.
struct Pipe {
  Pipe() {
    if (Linux(SystemCall::kPipe, this, 0) != 0) throw protocol::Disconnected{};
    Linux(SystemCall::kControl, writer, kSetPipeSize, kPipeSize);
  }

  int reader = -1;
  int writer = -1;
};

class Backend : public protocol::Wire {
 public:
  // This process's own ends are closed in the child, or it would hold a writer of its own request
  // pipe and never see the end of the requests.
  Backend() {
    Linux(SystemCall::kControl, requests_.writer, kSetDescriptorFlags, kCloseOnExec);
    Linux(SystemCall::kControl, replies_.reader, kSetDescriptorFlags, kCloseOnExec);
    const std::string requests = std::to_string(requests_.reader);
    const std::string replies = std::to_string(replies_.writer);
    const char* const arguments[] = {MACHINE_BACKEND, requests.c_str(), replies.c_str(), nullptr};
    const auto spawn = base::FindFunction<NTSTATUS WINAPI(const char* const*, int wait)>(
        GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp");
    if (spawn == nullptr || spawn(arguments, FALSE) != 0) throw protocol::Disconnected{};
    // The child has inherited its ends by now. Were they left open here, a read would not end when
    // the child does.
    Linux(SystemCall::kClose, requests_.reader, 0);
    Linux(SystemCall::kClose, replies_.writer, 0);
  }

 private:
  static size_t Moved(int count) {
    // A read of 0 bytes means that the other end is closed.
    if (count <= 0) throw protocol::Disconnected{};
    return count;
  }

  size_t Send(const uint8_t* data, size_t size) override {
    return Moved(Linux(SystemCall::kWrite, requests_.writer, data, size));
  }

  size_t Receive(uint8_t* data, size_t size) override {
    return Moved(Linux(SystemCall::kRead, replies_.reader, data, size));
  }

  Pipe requests_;
  Pipe replies_;
};

}  // namespace

protocol::Wire& Connection() {
  // Should the constructor throw, the next call tries again.
  static Backend backend;
  return backend;
}

}  // namespace machine::remote
