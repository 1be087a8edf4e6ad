#include <algorithm>

#include "base/thread.h"
#include "sdk/storage/library/storage_member.h"
#include "src/dll/drives/engine_wrapper.h"
#include "tests/machine/machine.h"
#include "tests/machine/system/format_library.h"
#include "tests/support/test.h"

namespace {

using storage::FmifsCommand;

// Writes its name and what it hears into a text that it shares with others.
struct Listener : CIFSCallback {
  Listener(std::string& heard, char name, bool active = true) : heard(heard), name(name) {
    Listen(active);
  }

  bool OnProgress(uint32_t percent) override { return Note(std::to_string(percent)); }
  bool OnOutput(const storage::FmifsOutput* output) override { return Note(output->text); }
  bool OnCannotLock() override { return Note("busy"); }
  bool OnDone() override { return Note("done"); }

  bool Note(const std::string& text) {
    heard += name + text + ' ';
    return goes_on;
  }

  std::string& heard;
  const char name;
  bool goes_on = true;
};

BOOL Report(FmifsCommand command, uint32_t value = 0) { return IfsCallback(command, 0, &value); }

TEST_CASE("a report reaches those who listen on its thread, until one says stop") {
  std::string heard;
  const CCallbackDispatcher plain;
  auto first = std::make_unique<Listener>(heard, 'a');
  const Listener deaf{heard, 'x', false};
  const Listener second{heard, 'b'};

  CHECK(Report(FmifsCommand::kProgress, 7));
  CHECK(Report(static_cast<FmifsCommand>(99)));
  base::Thread{[] { Report(FmifsCommand::kDone); }}.Join();
  CHECK(std::exchange(heard, {}) == "a7 b7 ");

  // The newcomer takes the place that has become free.
  first.reset();
  Listener third{heard, 'c'};
  third.goes_on = false;
  CHECK_FALSE(Report(FmifsCommand::kCannotLock));
  CHECK(heard == "cbusy ");
}

TEST_CASE("the selected volume is checked and repaired") {
  machine::Machine pc;
  const auto& fmifs = pc.Equipment<machine::FormatLibrary>();
  machine::Volume& volume = pc.AddVolume(machine::Format::kFat16);
  CHECK_THROWS_WITH(CTBEngineWrapper{}.CheckDisk(), "storage was not initialized");
  REQUIRE(storage::RegisterStorageLib());
  CTBEngineWrapper drive{0, CTBEngineWrapper::By::kPosition};
  const auto& regions = drive.drive().regions;
  const auto partition = std::ranges::find(regions, volume.offset(), &storage::CRegion::start);
  CTBEngineWrapper selected{drive, partition - regions.begin()};
  std::string heard;
  const Listener listener{heard, '-'};

  CHECK(selected.CheckDisk());
  CHECK(fmifs.calls == std::vector<std::wstring>{L"check FAT 1100"});
  CHECK(heard == "-0 -50 - 50\r\n -Working.\r\n -done ");
  volume.in_use = true;
  CHECK_FALSE(selected.CheckDisk());
  CHECK_FALSE(drive.CheckDisk());

  storage::ReleaseStorage();
  storage::UnregisterStorageLib();
}

}  // namespace
