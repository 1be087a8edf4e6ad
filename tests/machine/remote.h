// Calls into the back end, which is started on first use and ends with this process.
#pragma once

#include "tests/machine/device.h"
#include "tests/machine/protocol/services.h"
#include "tests/machine/protocol/wire.h"
#include "tests/machine/tools.h"

namespace machine::remote {

protocol::Wire& Connection();

ToolResult Run(const protocol::Command& command);

// Sends a request and throws its refusal, if any. The result is then next on the wire.
template <auto kMethod, typename... Arguments>
protocol::Wire& Send(uint32_t object, const Arguments&... arguments) {
  protocol::Wire& wire = Connection();
  const typename protocol::Signature<decltype(kMethod)>::Sent converted(arguments...);
  wire.Put(protocol::Methods::NumberOf<kMethod>());
  wire.Put(object);
  std::apply([&](const auto&... each) { (wire.Put(each), ...); }, converted);
  wire.Flush();
  if (const auto status = wire.Get<int32_t>(); status != STATUS_SUCCESS) throw Refusal{status};
  return wire;
}

template <auto kMethod, typename... Arguments>
auto CallOn(uint32_t object, const Arguments&... arguments) {
  using Result = typename protocol::Signature<decltype(kMethod)>::Result;
  const Exclusive exclusive;
  [[maybe_unused]] protocol::Wire& wire = Send<kMethod>(object, arguments...);
  if constexpr (!std::is_void_v<Result>) return wire.template Get<Result>();
}

// A method of protocol::Host.
template <auto kMethod, typename... Arguments>
auto Call(const Arguments&... arguments) {
  return CallOn<kMethod>(0, arguments...);
}

// For a method that gives bytes, and no more than the buffer takes. Returns their number.
template <auto kMethod, typename... Arguments>
size_t CallInto(base::MutableByteSpan buffer, uint32_t object, const Arguments&... arguments) {
  const Exclusive exclusive;
  protocol::Wire& wire = Send<kMethod>(object, arguments...);
  const auto size = wire.Get<uint32_t>();
  wire.GetBytes(buffer.data(), size);
  return size;
}

}  // namespace machine::remote
