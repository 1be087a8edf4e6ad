// Hands COM interfaces from one thread to another.
#pragma once

#include <cstdint>
#include <list>

#include "base/nt.h"

struct IStream;
struct IUnknown;

namespace basement {

// A variable that holds an interface pointer, and the stream in which the interface travels.
struct CMarshalParameter {
  CMarshalParameter() = default;
  template <typename Interface>
  CMarshalParameter(const GUID& interface_id, Interface** address)
      : variable(reinterpret_cast<void**>(address)), iid(interface_id) {}

  CMarshalParameter& Assign(const CMarshalParameter& other) { return *this = other; }

  void** variable = nullptr;
  GUID iid = {};
  IStream* stream = nullptr;
};

// The variables must outlive the object. Streams that are pending at its end are not released.
class CMarshal {
 public:
  virtual ~CMarshal() = default;

  void AddParameters(std::list<CMarshalParameter> parameters);

  // On the thread that owns the interfaces: puts each into a stream. One whose stream is still
  // pending counts as a failure. Every parameter is tried; true when none failed.
  bool MarshalAll();
  // On the thread that is to use them: gives each variable with a pending stream a pointer that is
  // valid here, in exchange for the reference that it held. After a failure it keeps the old one.
  bool UnmarshalAll();

  // While the depth is above 0, MarshalAll and UnmarshalAll do nothing and succeed.
  void IncrementDepth() { ++depth_; }
  void DecrementDepth() { --depth_; }

 private:
  std::list<CMarshalParameter> parameters_;
  uint32_t depth_ = 0;
};

}  // namespace basement
