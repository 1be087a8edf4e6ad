// A Windows computer with disks of its own, inside the test program. See README.md.
//
//   Machine pc{Windows::kVista};
//   Volume& volume = pc.AddVolume(Format::kNtfs);
//   const Secret secret = volume.PlantInFile(L"folder\\file.txt", 10000);
//   REQUIRE(volume.ImageHolds(secret));
//   ... erase volume.NtPath(L"folder\\file.txt") ...
//   CHECK_FALSE(volume.ImageHolds(secret));
//   CHECK(volume.IsConsistent());
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

#include "tests/machine/calls.h"
#include "tests/machine/device.h"
#include "tests/machine/disk.h"
#include "tests/machine/hook.h"
#include "tests/machine/names.h"
#include "tests/machine/registry.h"
#include "tests/machine/version.h"
#include "tests/machine/volume.h"

namespace machine {

// One at a time, made and destroyed on the main thread; the code under test may use any thread.
// While it lives, the process sees its devices, its version and an empty HKEY_LOCAL_MACHINE of its
// own. Wine's drive C: stays as it is. At its end the test fails if a handle to one of its devices
// is still open, or if it was asked something that it does not know.
class Machine {
 public:
  explicit Machine(const Version& version = WindowsOfThisRun());
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  // Null when there is none.
  static Machine* Current();

  const Version& version() const { return version_; }

  // Disks and volumes stay valid as long as the machine, even when they have been removed.
  Disk& AddDisk(const DiskPlan& plan);
  // A new MBR disk with one partition.
  Volume& AddVolume(const PartitionPlan& plan, uint32_t sector_size = 512);
  Volume& AddVolume(Format format) { return AddVolume(PartitionPlan{.format = format}); }
  void RemoveDisk(Disk& disk);

  // Those that are present, in the order of their arrival.
  std::vector<Disk*> disks() const;
  std::vector<Volume*> volumes() const;

  Faults& faults() { return faults_; }
  Record& record() { return record_; }
  Names& names() { return names_; }

  // The names of what is open on the machine's devices.
  std::vector<std::wstring> OpenHandles() const;

  // Teaches every disk or volume, present and future, a control code, or replaces its answer. A
  // volume passes the device controls that it does not know to its disk.
  void OnDiskControl(ULONG code, std::function<NTSTATUS(Disk&, Control&)> handler);
  void OnVolumeControl(ULONG code, std::function<NTSTATUS(Volume&, Control&)> handler);

  // The machine's one T, made as T(Machine&) on first use and destroyed with the machine. What
  // every machine has is listed in equipment.cpp.
  template <typename T>
  T& Equipment() {
    const Exclusive exclusive;
    for (const auto& [type, object] : equipment_) {
      if (type == typeid(T)) return *static_cast<T*>(object.get());
    }
    const auto object = std::make_shared<T>(*this);
    equipment_.emplace_back(typeid(T), object);
    return *object;
  }

 private:
  friend class Disk;
  friend class Volume;

  Version version_;
  PrivateRegistry registry_;
  Names names_;
  Faults faults_;
  Record record_;
  std::map<ULONG, std::function<NTSTATUS(Disk&, Control&)>> disk_controls_;
  std::map<ULONG, std::function<NTSTATUS(Volume&, Control&)>> volume_controls_;
  int next_volume_number_ = 10;
  std::vector<std::shared_ptr<Disk>> disks_;
  std::vector<std::shared_ptr<Volume>> volumes_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> equipment_;
};

// Gives a new machine what every machine has.
void InstallStandardEquipment(Machine& pc);

}  // namespace machine
