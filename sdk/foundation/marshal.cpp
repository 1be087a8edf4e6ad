#include "sdk/foundation/marshal.h"

#include <objbase.h>

#include <utility>

namespace basement {
namespace {

bool Marshal(CMarshalParameter& parameter) {
  if (!parameter.variable || !*parameter.variable) return true;
  if (parameter.stream) return false;
  IStream* stream = nullptr;
  auto* const object = static_cast<IUnknown*>(*parameter.variable);
  if (FAILED(CoMarshalInterThreadInterfaceInStream(parameter.iid, object, &stream))) return false;
  parameter.stream = stream;
  return true;
}

bool Unmarshal(CMarshalParameter& parameter) {
  if (!parameter.variable || !parameter.stream) return true;
  void* arrived = nullptr;
  if (FAILED(CoGetInterfaceAndReleaseStream(std::exchange(parameter.stream, nullptr), parameter.iid,
                                            &arrived))) {
    return false;
  }
  if (void* const old = std::exchange(*parameter.variable, arrived)) {
    static_cast<IUnknown*>(old)->Release();
  }
  return true;
}

bool TryEach(std::list<CMarshalParameter>& parameters, bool (*step)(CMarshalParameter&)) {
  bool succeeded = true;
  for (CMarshalParameter& parameter : parameters) succeeded = step(parameter) && succeeded;
  return succeeded;
}

}  // namespace

void CMarshal::AddParameters(std::list<CMarshalParameter> parameters) {
  parameters_.splice(parameters_.end(), parameters);
}

bool CMarshal::MarshalAll() { return depth_ != 0 || TryEach(parameters_, Marshal); }

bool CMarshal::UnmarshalAll() { return depth_ != 0 || TryEach(parameters_, Unmarshal); }

}  // namespace basement
