// A server keeps a new disk offline and write-protected until it is told otherwise.
#include "tests/dll/job_host.h"
#include "tests/dll/loaded_library.h"
#include "tests/machine/services/virtual_disk_service.h"
#include "tests/machine/system/pauses.h"

namespace test {
namespace {

using Host = JobHost<DISKEARSE_CALLBACK>;
using machine::Style;

TEST_CASE("an offline disk is brought online to be erased, but only on a server") {
  machine::Version version{machine::Windows::kVista};
  version.product_type = VER_NT_SERVER;
  Style style = Style::kMbr;
  bool analyze_only = false;
  bool go_on = true;
  SUBCASE("an MBR disk") {}
  SUBCASE("a GPT disk, whose id changes on the way") { style = Style::kGpt; }
  SUBCASE("an analysis") { analyze_only = true; }
  SUBCASE("a host that answers 0") { go_on = false; }
  SUBCASE("a workstation") { version.product_type = VER_NT_WORKSTATION; }
  SUBCASE("a domain controller") { version.product_type = VER_NT_DOMAIN_CONTROLLER; }
  const bool erased = version.product_type != VER_NT_WORKSTATION && !analyze_only && go_on;

  machine::Machine pc{version};
  pc.Equipment<machine::Pauses>();
  const machine::Disk& neighbour = pc.AddVolume(machine::Format::kFat16).disk();
  machine::Disk& disk =
      pc.AddDisk({.style = style, .partitions = {{.format = machine::Format::kFat16}}});
  const machine::Secret secret = disk.volume(0).PlantInFile(L"secret.txt");
  machine::ManagedDisk& managed = pc.Equipment<machine::DynamicDisks>().Of(disk);
  managed.state = machine::DiskState::kOffline;
  disk.write_protected = true;
  pc.Equipment<machine::VirtualDiskService>().Start();
  const uint64_t neighbour_before = neighbour.Digest();
  const uint64_t before = disk.Digest();
  REQUIRE(disk.ImageHolds(secret));
  Host host;
  host.answer = [go_on](const Host::Report&) { return go_on; };
  const LoadedLibrary dll;

  CHECK(dll.EraseDisk(dll.Drives().at(1).id, KVQX_METHOD_ZEROS, analyze_only, Host::Callback) == 1);

  CHECK((managed.state == machine::DiskState::kOnline) == erased);
  CHECK((erased ? disk.IsFilledWith(0) : disk.Digest() == before));
  CHECK(neighbour.Digest() == neighbour_before);
}

}  // namespace
}  // namespace test
