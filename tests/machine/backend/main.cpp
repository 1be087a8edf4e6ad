// The Linux side of the test machine. It serves one test program through two inherited pipes, and
// ends when that program does.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>

#include "tests/machine/backend/linux_host.h"
#include "tests/machine/protocol/wire.h"

namespace machine::backend {
namespace {

class StandardStreams : public Wire {
  // A count of 0 means that the other end has closed its pipe, and errors end the session in the
  // same way. A short count is passed on as it is.
  static size_t Moved(ssize_t count) {
    if (count <= 0) throw Disconnected{};
    return count;
  }

  size_t Send(const uint8_t* data, size_t size) override {
    return Moved(write(STDOUT_FILENO, data, size));
  }

  size_t Receive(uint8_t* data, size_t size) override {
    return Moved(read(STDIN_FILENO, data, size));
  }
};

// Answers one request: an object number and the arguments come in, then a status goes out,
// followed by the result if the call succeeded and the method has one.
template <auto kMethod>
void Serve(Wire& wire, LinuxHost& host) {
  using Method = Signature<decltype(kMethod)>;
  const auto object = wire.Get<uint32_t>();
  typename Method::Received arguments;
  std::apply([&]<typename... A>(A&... each) { ((each = wire.Get<A>()), ...); }, arguments);

  const auto call = [&](auto&... each) {
    if constexpr (std::is_same_v<typename Method::Service, Host>) {
      return (host.*kMethod)(each...);
    } else {
      return (host.file_system(object).*kMethod)(each...);
    }
  };
  try {
    if constexpr (std::is_void_v<typename Method::Result>) {
      std::apply(call, arguments);
      wire.Put(int32_t{0});
    } else {
      // The call ends before anything is put on the wire, so a refusal can still be answered by
      // its status alone.
      const auto result = std::apply(call, arguments);
      wire.Put(int32_t{0});
      wire.Put(result);
    }
  } catch (const Refusal& refusal) {
    wire.Put(refusal.status());
  } catch (const std::out_of_range&) {
    // The maps' at() throws this when the number of an image or file system is unknown.
    wire.Put(Status::kFileInvalid);
  }
  wire.Flush();
}

template <auto... kMethods>
void ServeUntilDisconnected(MethodList<kMethods...>) {
  // The number that leads a request is an index into this table, so the order of the method list
  // is part of the protocol.
  constexpr void (*kServers[])(Wire&, LinuxHost&) = {Serve<kMethods>...};
  StandardStreams wire;
  LinuxHost host;
  try {
    while (true) kServers[wire.Get<uint32_t>()](wire, host);
  } catch (const Disconnected&) {
    return;
  }
}

// Wine hands down its own descriptors and signal settings, and a path without the sbin folders.
void LeaveWineBehind(int requests, int replies) {
  dup2(requests, STDIN_FILENO);
  dup2(replies, STDOUT_FILENO);
  // Has to follow both dup2 calls, as it closes the inherited descriptors they copy from.
  closefrom(STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored SIGCHLD would be inherited, and children would then be reaped before their exit
  // status could be collected.
  std::signal(SIGCHLD, SIG_DFL);
  setenv("PATH", "/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", true);
  setenv("LC_ALL", "C.UTF-8", true);
  setenv("MTOOLS_SKIP_CHECK", "1", true);
  // Has to follow the setting of LC_ALL, which it reads.
  std::setlocale(LC_CTYPE, "");
}

}  // namespace
}  // namespace machine::backend

int main(int argc, char** argv) {
  if (argc != 3) return EXIT_FAILURE;
  machine::backend::LeaveWineBehind(std::atoi(argv[1]), std::atoi(argv[2]));
  machine::backend::ServeUntilDisconnected(machine::protocol::Methods{});
}
