/*
 * Feeds encoded object changes to a connected client and checks what becomes of its cached
 * objects, its task event and its progress reports. Each test builds a NotifiedMachine, which
 * turns a record into the bytes of the service's version and passes them on through
 * service.Notify. Send demands that the client accepts the change, so tests of malformed buffers
 * call Notify themselves and look at the result. The first tests send well-formed changes, and the
 * later ones damage sizes, texts and fields, by hand and then at random.
 */
#include <random>

#include "tests/sdk/dyndisk/progress.h"
#include "tests/sdk/dyndisk/volumeclient/client_fixture.h"

namespace {

using namespace test;
using namespace machine::ldm;
using machine::Layout;
using volumeclient::ObjectId;

// Two dynamic disks with a mirror, and a basic disk.
struct NotifiedMachine : ClientMachine {
  // The body runs after the member initializers below, so the disks and the mirror already exist
  // when the client connects.
  explicit NotifiedMachine(Offer offer) : ClientMachine(offer) { Connect(); }

  base::Bytes Encode(ObjectType type, Action action, const auto& info) {
    return Change(type, action, info.Encode(service.version()));
  }

  void Send(ObjectType type, Action action, const auto& info) {
    REQUIRE(service.Notify(Encode(type, action, info)) == S_OK);
  }

  machine::ManagedDisk& a = disks.AddDynamicDisk();
  machine::ManagedDisk& b = disks.AddDynamicDisk();
  machine::ManagedDisk& basic = disks.Of(pc.AddDisk({.partitions = {{}}}));
  // Has to be declared after `a` and `b`, because members are initialized in the order of their
  // declaration.
  machine::DynamicVolume& mirror = AddVolume(Layout::kMirrored, {&a, &b});
};

base::Bytes Join(std::initializer_list<base::Bytes> parts) {
  base::Bytes all;
  for (const base::Bytes& part : parts) base::Append(all, part);
  return all;
}

// The first four bytes of a change hold its size. The change is taken by value, so the caller's
// bytes stay as they were.
base::Bytes WithSize(base::Bytes change, uint32_t size) {
  base::Store(change, 0, size);
  return change;
}

TEST_CASE("notifications: disks, regions and volumes keep their links") {
  NotifiedMachine m{EachVersion()};
  const ObjectId mirror = m.service.Id(m.mirror);

  DiskInfo disk = m.service.Disks().at(0);
  disk.group = L"RenamedDg1";
  // The disk is already known, so "added" works as an update: the group name changes, the links to
  // volumes stay, and the count remains 3.
  m.Send(kDisk, kAdded, disk);
  CHECK(m.Cached(m.a).record().group_name == L"RenamedDg1");
  CHECK(m.Cached(m.a).volume_ids.Contains(mirror));
  CHECK(m.client.GetDisks().size() == 3);

  // The reverse case: a volume that is "modified" without being known is taken in, and regions can
  // be linked to it below.
  m.Send(kVolume, kModified, VolumeInfo{.id = 70});
  m.Send(kVolume, kModified, VolumeInfo{.id = mirror, .status = 2});
  CHECK(m.Cached(m.mirror).record().status == 2);
  // The record sent carries only an id and a status, yet the volume keeps the name it had.
  CHECK(m.Cached(m.mirror).name() == m.mirror.GuidPath());

  RegionInfo region{.id = 71, .disk = disk.id, .volume = mirror, .type = 6};
  m.Send(kRegion, kAdded, region);
  CHECK(m.Cached(m.a).region_ids.Contains(71));
  CHECK(m.Cached(m.mirror).region_ids.Contains(71));
  region.volume = 70;
  // A region that changes its volume must leave the old volume's list as well as enter the new
  // one's.
  m.Send(kRegion, kModified, region);
  CHECK_FALSE(m.Cached(m.mirror).region_ids.Contains(71));
  CHECK(m.client.GetVolumeCopy(70).value().region_ids.Contains(71));

  // A volume with the id of a disk comes and goes. Deleting goes by type as well as id, so the
  // disk has to remain.
  m.Send(kVolume, kAdded, VolumeInfo{.id = disk.id});
  m.Send(kVolume, kDeleted, VolumeInfo{.id = disk.id});
  CHECK(m.client.GetDiskCopy(disk.id));

  // Deleting a disk takes its regions along and removes the links to both from the volumes. The
  // volumes themselves stay, even volume 70, which has no region left.
  m.Send(kDisk, kDeleted, disk);
  CHECK_FALSE(m.client.GetDiskCopy(disk.id));
  CHECK_FALSE(m.client.GetRegionCopy(71));
  CHECK(m.client.GetVolumeCopy(70).value().region_ids.empty());
  CHECK_FALSE(m.Cached(m.mirror).disk_ids.Contains(disk.id));

  m.Send(kVolume, kDeleted, VolumeInfo{.id = mirror});
  CHECK(m.Cached(m.b).volume_ids.empty());
}

TEST_CASE("notifications: letters and file systems move with their holders") {
  NotifiedMachine m{EachVersion()};
  const ObjectId a = m.service.Id(m.a), b = m.service.Id(m.b);

  // An added letter alone does not reach its holder; the same record sent as modified does.
  m.Send(kLetter, kAdded, LetterInfo{.letter = L'K', .holder = a});
  CHECK(m.Cached(m.a).GetDriveLetter() == 0);
  m.Send(kLetter, kModified, LetterInfo{.letter = L'K', .holder = a});
  CHECK(m.Cached(m.a).GetDriveLetter() == L'K');
  // A letter has one holder at a time, so giving K to `b` takes it from `a`.
  m.Send(kLetter, kModified, LetterInfo{.letter = L'K', .holder = b});
  CHECK(m.Cached(m.a).GetDriveLetter() == 0);
  CHECK(m.Cached(m.b).GetDriveLetter() == L'K');

  const size_t known = m.client.GetFileSystems().size();
  // An id of 0 and an unknown holder are both passed over without an error. Id 80 is accepted
  // below, once its holder is a known disk.
  m.Send(kFileSystem, kAdded, FileSystemInfo{.id = 0, .holder = a});
  m.Send(kFileSystem, kAdded, FileSystemInfo{.id = 80, .holder = 12345});
  CHECK(m.client.GetFileSystems().size() == known);
  m.Send(kFileSystem, kAdded, FileSystemInfo{.id = 80, .holder = a, .name = L"FAT32"});
  CHECK(m.client.GetFileSystemCopy(80).value().record().name == L"FAT32");
  m.Send(kFileSystem, kModified, FileSystemInfo{.id = 80, .holder = b});
  CHECK(m.Cached(m.a).GetFileSystemId() == 0);
  CHECK(m.Cached(m.b).GetFileSystemId() == 80);
  // The deletion names no holder, so the client has to find the file system's holder from the id
  // alone.
  m.Send(kFileSystem, kDeleted, FileSystemInfo{.id = 80});
  CHECK(m.Cached(m.b).GetFileSystemId() == 0);
}

TEST_CASE("notifications: what ends a task") {
  NotifiedMachine m{EachVersion()};
  const RegionInfo partition{.id = 90, .disk = m.service.Id(m.basic)};
  // State 3 ends a task at any percentage shown here, even 0, while state 2 does so only at 100. A
  // region ends one when it comes or goes on the basic disk, but not when it is added on a dynamic
  // disk.
  const std::pair<base::Bytes, bool> cases[] = {
      {m.Encode(kTask, kModified, TaskInfo{.percent = 0, .state = 3}), true},
      {m.Encode(kTask, kModified, TaskInfo{.percent = 100, .state = 2}), true},
      {m.Encode(kTask, kModified, TaskInfo{.percent = 99, .state = 2}), false},
      {m.Encode(kTask, kModified, TaskInfo{.percent = 100, .state = 5}), false},
      {m.Encode(kRegion, kAdded, partition), true},
      {m.Encode(kRegion, kDeleted, partition), true},
      {m.Encode(kRegion, kAdded, RegionInfo{.id = 91, .disk = m.service.Id(m.a)}), false},
  };
  for (const auto& [change, ends] : cases) {
    CHECK(m.service.Notify(change) == S_OK);
    // Waiting for 0 ms shows that the event is set by the time Notify returns. Cases that end
    // nothing follow cases that do, so a signal left over from an earlier one would be noticed.
    CHECK(m.task_ended.Wait(0) == ends);
  }
}

TEST_CASE("notifications: progress is posted at most once a second") {
  NotifiedMachine m{Offer::kAllVersions};
  m.Send(kTask, kModified, TaskInfo{.percent = 1, .state = 2});
  Progress progress;

  // The test's clock starts 5000 ms ahead, so the change sent above is more than a second old when
  // the first progress is measured.
  std::atomic<DWORD> now = GetTickCount() + 5000;
  const machine::Hook clock = machine::Intercept<decltype(GetTickCount)>(
      L"kernel32.dll", "GetTickCount", [&](auto) { return now.load(); });
  const auto posted_after = [&](DWORD elapsed, uint32_t percent) {
    now += elapsed;
    m.Send(kTask, kModified, TaskInfo{.percent = percent, .state = 2});
    return progress.Take();
  };
  CHECK(posted_after(0, 10) == 10);
  // Exactly 1000 ms after the last post is still too early, and 1001 ms is enough. The 20 that was
  // held back does not restart the interval, or the 30 would be held back too.
  CHECK(posted_after(1000, 20) == basement::kNoValue);
  CHECK(posted_after(1, 30) == 30);
}

TEST_CASE("notifications: every record and every text is held against the buffer") {
  NotifiedMachine m{EachVersion()};
  const auto volume = [&](ObjectId id) { return m.Encode(kVolume, kAdded, VolumeInfo{.id = id}); };
  base::Bytes cut_text = m.Encode(kDisk, kAdded, DiskInfo{.id = 2, .name = L"x", .group = L"y"});
  // Takes a byte from the last text. The size is set to the shortened length below, so the record
  // fits the buffer and only its text runs past the end.
  cut_text.pop_back();
  base::Bytes cut_fields = volume(2);
  cut_fields.resize(40);

  // A bad size in the first record fails the call. In a later record it ends the reading with
  // S_OK, and what came before is kept. A record whose size is sound but whose content is unusable
  // is skipped, so volume 3 is still read after it. A size of 0 would never move on, and -76,
  // which is 4294967220 unsigned, would lead from position 76 back to 0.
  const struct {
    const char* what;
    base::Bytes buffer;
    HRESULT result;
    std::vector<ObjectId> taken;
  } cases[] = {
      {"no header", base::Bytes(11), E_INVALIDARG, {}},
      {"a first record too long", WithSize(volume(1), 77), E_INVALIDARG, {}},
      {"a later record too long", Join({volume(1), WithSize(volume(2), 77)}), S_OK, {1}},
      {"a size that wraps", Join({volume(1), WithSize(volume(2), -76), volume(3)}), S_OK, {1}},
      {"a size of 0", Join({volume(1), WithSize(volume(2), 0), volume(3)}), S_OK, {1}},
      {"a cut text", Join({volume(1), WithSize(cut_text, cut_text.size())}), S_OK, {1}},
      {"cut fields", Join({WithSize(cut_fields, 40), volume(3)}), S_OK, {3}},
      {"an unknown type",
       Join({m.Encode(ObjectType{7}, kAdded, TaskInfo{}), volume(3)}),
       S_OK,
       {3}},
  };
  for (const auto& c : cases) {
    INFO(std::string{c.what});
    // Drops the objects of the previous case. The service lists no disk or volume with the ids 1
    // to 3, so whatever is found under them comes from this buffer.
    REQUIRE(m.client.Refresh() == S_OK);
    CHECK(m.service.Notify(c.buffer) == c.result);
    std::vector<ObjectId> taken;
    for (const ObjectId id : {1, 2, 3}) {
      if (m.client.GetVolumeCopy(id) || m.client.GetDiskCopy(id)) taken.push_back(id);
    }
    CHECK(taken == c.taken);
  }
  // Called on the client directly, since Notify takes its bytes from a buffer object and could not
  // pass a null pointer with a length.
  CHECK(m.client.ObjectsChanged(12, nullptr) == E_POINTER);
}

TEST_CASE("notifications: a seeded run of damaged ones does no harm") {
  NotifiedMachine m{EachVersion()};
  const auto disks = m.client.GetDisks();
  std::vector<base::Bytes> samples;
  for (const Action action : {kAdded, kDeleted, kModified}) {
    const auto add = [&](ObjectType type, const auto& infos) {
      for (const auto& info : infos) samples.push_back(m.Encode(type, action, info));
    };
    add(kDisk, m.service.Disks());
    add(kRegion, m.service.Regions(m.a));
    add(kRegion, std::vector{RegionInfo{.id = 5, .style = 2, .gpt_name = L"Data"}});
    add(kVolume, m.service.Volumes());
    add(kFileSystem, m.service.FileSystems());
    add(kLetter, std::vector{LetterInfo{L'M', 0, m.service.Id(m.mirror)}});
    add(kTask, std::vector{TaskInfo{}});
  }

  // The generator's sequence for a given seed is fixed by the C++ standard, so a failing round can
  // be repeated.
  std::mt19937 random{20};
  const uint32_t odd_values[] = {0, 1, 2, 3, 6, 11, 12, 13, 200, 0x7FFFFFFF, 0x80000000, ~0u};
  for (int round = 1; round <= 2000; ++round) {
    base::Bytes buffer;
    for (int n = 1 + random() % 4; n > 0; --n) {
      base::Bytes change = samples[random() % samples.size()];
      for (int hits = random() % 4; hits > 0; --hits) {
        // About one hit in four goes to the first three words, where the size lies; the others
        // fall anywhere in the change. Whole aligned words are replaced.
        const size_t word = random() % (random() % 4 == 0 ? 3 : change.size() / 4);
        base::Store(change, 4 * word, odd_values[random() % std::size(odd_values)]);
      }
      base::Append(buffer, change);
    }
    // About a quarter of the buffers are cut at a random place, possibly down to nothing.
    if (random() % 4 == 0) buffer.resize(random() % buffer.size());
    const HRESULT result = m.service.Notify(buffer);
    REQUIRE((result == S_OK || result == E_INVALIDARG));
    // Follows the links from every disk to its regions, so that a damaged link shows up in the
    // round that caused it.
    for (const auto& disk : m.client.GetDisks()) m.client.GetRegions(disk);
    if (round % 100 == 0) REQUIRE(m.client.Refresh() == S_OK);
  }
  // Round 2000 is a multiple of 100, so the loop has just ended with a Refresh and the disks must
  // be those of the start.
  CHECK(m.client.GetDisks() == disks);
}

}  // namespace
