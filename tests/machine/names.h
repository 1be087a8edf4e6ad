#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/machine/device.h"

namespace machine {

// The machine's part of the NT name space. It hides Wine's names where both have one. Case is
// ignored, and \DosDevices\ and \GLOBAL??\ are other spellings of \??\.
class Names {
 public:
  struct Link {
    std::wstring name;
    std::wstring target;
  };

  struct Resolved {
    std::shared_ptr<Device> device;  // null when the path is not on one of the machine's devices
    std::wstring path;               // on the device; without one, the whole path behind all links
  };

  void AddDevice(std::shared_ptr<Device> device);
  void AddLink(const std::wstring& name, const std::wstring& target);
  void Remove(const std::wstring& name);
  void RemoveLinksTo(const std::wstring& target);

  std::optional<std::wstring> LinkTarget(const std::wstring& name) const;
  std::vector<Link> Links() const;
  // Whether one of the machine's devices or links lies in this folder of the name space, or deeper.
  bool HoldsNamesIn(const std::wstring& folder) const;

  Resolved Resolve(std::wstring path) const;

 private:
  struct Entry {
    Link link;
    std::shared_ptr<Device> device;
  };

  // Not the machine's lock: every open in the process comes by here.
  mutable base::CriticalSection lock_;
  std::map<std::wstring, Entry> entries_;
};

}  // namespace machine
