/*
 * Sets up and tears down the one machine of the process and keeps its list of disks. The
 * constructor makes the machine current before it installs the equipment, and the destructor keeps
 * it current until the last equipment is gone. Methods that touch the lists or the control
 * handlers hold Exclusive, which has to nest, since AddDisk calls disks() under it.
 */
#include "tests/machine/machine.h"

#include <algorithm>

#include "tests/machine/io/handles.h"
#include "tests/support/test.h"

namespace machine {
namespace {

Machine* current = nullptr;

// Filters out removed devices, which stay in the machine's list. The pointers are not owning.
template <typename T>
std::vector<T*> Present(const std::vector<std::shared_ptr<T>>& all) {
  const Exclusive exclusive;
  std::vector<T*> present;
  for (const auto& each : all) {
    if (each->present()) present.push_back(each.get());
  }
  return present;
}

}  // namespace

Machine::Machine(const Version& version) : version_(version) {
  // Thrown before `current` changes, so the existing machine stays registered.
  if (current != nullptr) throw std::logic_error{"there is a machine already"};
  current = this;
  InstallStandardEquipment(*this);
}

Machine::~Machine() {
  // The names have to be read before ForgetHandles. Equipment then goes last made first, so that a
  // piece may still use those made before it.
  for (const std::wstring& name : OpenHandles()) ReportProblem(L"left open: " + name);
  ForgetHandles();
  while (!equipment_.empty()) equipment_.pop_back();
  current = nullptr;
  // Comes last, to include the problems reported while the equipment was being destroyed.
  for (const std::wstring& problem : TakeProblems()) FAIL_CHECK(test::ToUtf8(problem));
}

Machine* Machine::Current() { return current; }

Disk& Machine::AddDisk(const DiskPlan& plan) {
  const Exclusive exclusive;
  const std::vector<Disk*> others = disks();
  // Takes the lowest number free among the disks present: with 0 and 2 there, the new one is 1. A
  // removed disk's number is free again. A plan with a device name keeps -1 and skips the search.
  int number = plan.device_name.empty() ? 0 : -1;
  while (number >= 0 && std::ranges::find(others, number, &Disk::number) != others.end()) ++number;
  Disk& disk = *disks_.emplace_back(std::make_shared<Disk>(*this, number, plan));
  disk.Arrive();
  return disk;
}

Volume& Machine::AddVolume(const PartitionPlan& plan, uint32_t sector_size) {
  return AddDisk({.partitions = {plan}, .sector_size = sector_size}).volume(0);
}

void Machine::RemoveDisk(Disk& disk) {
  const Exclusive exclusive;
  disk.Depart();
}

std::vector<Disk*> Machine::disks() const { return Present(disks_); }
std::vector<Volume*> Machine::volumes() const { return Present(volumes_); }

std::vector<std::wstring> Machine::OpenHandles() const {
  const Exclusive exclusive;
  std::vector<std::wstring> names;
  for (const auto& file : OpenFiles()) names.push_back(file->Name());
  return names;
}

void Machine::OnDiskControl(ULONG code, std::function<NTSTATUS(Disk&, Control&)> handler) {
  const Exclusive exclusive;
  disk_controls_[code] = std::move(handler);
}

void Machine::OnVolumeControl(ULONG code, std::function<NTSTATUS(Volume&, Control&)> handler) {
  const Exclusive exclusive;
  volume_controls_[code] = std::move(handler);
}

}  // namespace machine
