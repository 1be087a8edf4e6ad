// The operations of the logical disk manager's service, and the checks of their arguments.
#include <algorithm>

#include "base/text.h"
#include "tests/machine/services/logical_disk_manager.h"

namespace machine {
namespace {

using Args = ComArguments;

constexpr uint32_t kDynamicVolume = ldm::VolumeInfo::kDynamic;

// Reverses ldm::LayoutNumber by trying each layout, so that the numbers stand in one place. 4
// gives kMirrored and 5 kStriped; 1 or 7 match nothing and fail the check.
Layout LayoutOf(uint32_t number) {
  using enum Layout;
  constexpr Layout kLayouts[] = {kSimple, kSpanned, kStriped, kMirrored, kRaid5};
  const auto found = std::ranges::find(kLayouts, number, ldm::LayoutNumber);
  Require(found != std::end(kLayouts), L"a layout");
  return *found;
}

// Takes the next four bytes of the arguments, so it has to be called exactly where the flag lies
// among them. The flag ends up in the note and nowhere else.
std::wstring Force(Args& in) { return base::Format(L" force=%u", in.Read<uint32_t>()); }

}  // namespace

// A client has to send back the state it was last told for the object. This takes eight bytes, and
// the identifier must have been read before.
void LogicalDiskManager::ReadState(Args& in, uint64_t id) {
  Require(in.Read<uint64_t>() == State(id), L"the current last-known state");
}

uint64_t LogicalDiskManager::ReadPair(Args& in) {
  const auto id = in.Read<uint64_t>();
  ReadState(in, id);
  return id;
}

ManagedDisk& LogicalDiskManager::DiskOf(uint64_t id) {
  ManagedDisk* const disk = FindDisk(id);
  Require(disk != nullptr, L"the identifier of a disk");
  return *disk;
}

DynamicVolume& LogicalDiskManager::VolumeOf(uint64_t id) {
  DynamicVolume* const volume = FindVolume(id);
  Require(volume != nullptr, L"the identifier of a volume");
  return *volume;
}

// A member is four 64-bit numbers, 32 bytes, the stride that ReadMembers uses for its array. The
// state is that of the disk, not of the volume.
Member LogicalDiskManager::ReadMember(base::ByteReader& in) {
  const auto [id, size, zero, state] = in.Read<std::array<uint64_t, 4>>();
  Require(zero == 0 && state == State(id), L"a member with its disk's last-known state");
  return {&DiskOf(id), size};
}

std::vector<Member> LogicalDiskManager::ReadMembers(Args& in) {
  const auto count = in.Read<uint32_t>();
  const base::ByteSpan array = in.In(32 * count);
  com_.Watch(array.data(), array.size());
  base::ByteReader reader{array};
  std::vector<Member> members;
  while (members.size() < count) members.push_back(ReadMember(reader));
  return members;
}

// No letter is sent as 0 and then needs a state of 0 too. Callers get 0 back and treat it as
// nothing asked for.
wchar_t LogicalDiskManager::ReadLetter(Args& in) {
  const wchar_t letter = in.Read<uint32_t>();
  Require(in.Read<uint64_t>() == (letter ? State(letter) : 0), L"the letter's last-known state");
  return letter;
}

// The length counts characters with the terminator: "Data" comes as 5 and takes 10 bytes. An empty
// text is length 0 with a null pointer, and a pointer without a length is refused.
std::wstring LogicalDiskManager::ReadCountedText(Args& in, bool in_task_memory) {
  const auto length = in.Read<uint32_t>();
  if (length == 0) {
    Require(in.Read<void*>() == nullptr, L"no text without a length");
    return {};
  }
  const base::ByteSpan bytes = in.In(2 * length);
  if (in_task_memory) com_.Watch(bytes.data(), bytes.size());
  const std::wstring text = base::ByteReader{bytes}.TerminatedTextAt(0);
  // Refuses a text that ends before its announced length.
  Require(text.size() + 1 == length, L"a length that counts the terminator");
  return text;
}

// Reads six 64-bit numbers, 48 bytes. The disk is looked up first because a region's identifier is
// built from its disk and start. An extended partition has an identifier of its own for the same
// start, hence the two accepted values. Type and length are only put into the text.
std::wstring LogicalDiskManager::ReadRegion(Args& in) {
  const auto [id, type, disk, start, length, state] = in.Read<std::array<uint64_t, 6>>();
  const ManagedDisk& owner = DiskOf(disk);
  Require(id == RegionId(owner, start) || id == RegionId(owner, start, true), L"a region's start");
  Require(state == State(id), L"the region's last-known state");
  return base::Format(L" type=%u at=%I64uM size=%I64uM", static_cast<uint32_t>(type),
                      start / base::kMiB, length / base::kMiB);
}

// Empty when nothing is asked for.
std::wstring LogicalDiskManager::ReadSetup(Args& in) {
  // All parts are read whether asked for or not, because they lie at fixed places: 12 bytes for
  // the letter, 8 for the label, 72 for the format and 8 for two flags. Letter E and a flagged
  // label "Data" alone give " letter=E label=Data".
  std::wstring setup;
  if (const wchar_t letter = ReadLetter(in)) setup += base::Format(L" letter=%c", letter);
  const std::wstring label = ReadCountedText(in, true);
  Args format{in.ReadBytes(72)};
  // The name's length and pointer lie behind the number at 56 that decides whether to format, so
  // the name is checked even when that number is 0.
  format.Seek(60);
  const std::wstring name = ReadCountedText(format, true);
  if (const auto number = format.At<uint32_t>(56)) {
    setup += base::Format(L" format=%u,%s,%u,%u", number, name.c_str(), format.At<uint32_t>(32),
                          format.At<uint32_t>(36));
  }
  if (in.Read<uint32_t>() != 0) setup += L" quick";
  // The label takes effect by this flag, not by having a text.
  if (in.Read<uint32_t>() != 0) setup += L" label=" + label;
  return setup;
}

std::vector<LogicalDiskManager::Row> LogicalDiskManager::DiskRows() {
  // Both forms of InitializeDisk end here. The rows outlive this function, so they capture the
  // lambda by value.
  const auto initialize = [this](Args& in, uint64_t id) {
    disks_.ConvertToDynamic(DiskOf(id));
    Note(L"InitializeDisk");
    Changed(in);
  };
  return {
      {39, -1, "InitializeDisk", 20, [=, this](Args& in) { initialize(in, ReadPair(in)); }},
      {-1, 41, "InitializeDisk", 24,
       [=, this](Args& in) {
         const auto id = in.Read<uint64_t>();
         // The style lies between the identifier and the state, so ReadPair does not fit here. Any
         // disk that is not GPT is expected to be called MBR.
         const bool gpt = DiskOf(id).device->table().style == PARTITION_STYLE_GPT;
         Require(in.Read<uint32_t>() == (gpt ? ldm::kGptStyle : ldm::kMbrStyle),
                 L"the disk's partition style");
         ReadState(in, id);
         initialize(in, id);
       }},
      {40, 42, "UninitializeDisk", 20,
       [this](Args& in) {
         ManagedDisk& disk = DiskOf(ReadPair(in));
         // A lost disk has no device to convert, so the same request drops it from the list
         // instead.
         disk.device ? disks_.ConvertToBasic(disk) : disks_.Forget(disk);
         Note(L"UninitializeDisk");
         Changed(in);
       }},
      {41, 43, "ReconnectDisk", 12,
       [this](Args& in) {
         disks_.Reactivate(DiskOf(in.Read<uint64_t>()));
         Note(L"ReconnectDisk");
         Changed(in);
       }},
      {43, 44, "ImportDiskGroup", 12,
       [this](Args& in) {
         const auto size = in.Read<uint32_t>();
         // This size is in bytes, whereas ReadCountedText gets a count of characters and doubles
         // it.
         const std::wstring group = base::ByteReader{in.In(size)}.ReadText(size);
         disks_.Import(group);
         Note(L"ImportDiskGroup " + group);
         Changed(in);
       }},
  };
}

std::vector<LogicalDiskManager::Row> LogicalDiskManager::PartitionRows() {
  // Makes a handler that changes no disk or volume: it checks the arguments, notes them as text
  // and finishes the task. The comma fold runs the readers from left to right, which is needed
  // because each one moves `in` forward. A reader that throws leaves no note.
  const auto noted = [this](const wchar_t* name, auto... readers) {
    return [=, this](Args& in) {
      std::wstring request = name;
      ((request += readers(in)), ...);
      Note(request);
      FinishTask(in);
    };
  };
  const auto region = [this](Args& in) { return ReadRegion(in); };
  const auto setup = [this](Args& in) { return ReadSetup(in); };
  const auto pair = [this](Args& in) { return L" " + std::to_wstring(ReadPair(in)); };
  // An identifier, a number and the last-known state.
  const auto triple = [this](Args& in) {
    const auto id = in.Read<uint64_t>();
    const auto number = in.Read<uint32_t>();
    ReadState(in, id);
    return base::Format(L" %I64u %u", id, number);
  };
  // The byte counts go with the readers: region and setup take 48 + 100 of CreatePartition's 152
  // bytes, before FinishTask gets `in`. WriteSignature has two rows, each with -1 where the other
  // has its number, because the second form carries an additional number.
  return {
      {5, 5, "CreateExtendedPartition", 52, noted(L"CreateExtendedPartition", region)},
      {7, 7, "CreatePartition", 152, noted(L"CreatePartition", region, setup)},
      {8, 8, "DeletePartition", 56, noted(L"DeletePartition", region, Force)},
      {9, -1, "WriteSignature", 20, noted(L"WriteSignature", pair)},
      {-1, 9, "WriteSignature", 24, noted(L"WriteSignature", triple)},
      {10, 10, "MarkActive", 20, noted(L"MarkActive", pair)},
      {15, 15, "DeleteOtherVolume", 24, noted(L"DeleteOtherVolume", triple)},
      {26, 26, "CreateAndFormat", 152, noted(L"CreateAndFormat", region, setup)},
      {51, 48, "ReplaceRaid5Member", 36, noted(L"ReplaceRaid5Member", pair, pair)},
      {52, 49, "RestartVolume", 20, noted(L"RestartVolume", pair)},
  };
}

void LogicalDiskManager::CreateVolume(Args& in) {
  const auto [type, layout] = in.Read<std::array<uint32_t, 2>>();
  const auto [zero, size, state] = in.Read<std::array<uint64_t, 3>>();
  // A volume yet to be made has neither identifier nor state, so both must be 0.
  Require(type == kDynamicVolume && zero == 0 && state == 0,
          L"the description of a new dynamic volume");
  const std::vector<Member> members = ReadMembers(in);
  // Read ahead of the creation, so that a wrong letter state or text is refused while no volume
  // exists yet. The setup is only noted; it gives the new volume no letter or format here.
  const std::wstring setup = ReadSetup(in);
  disks_.CreateVolume(LayoutOf(layout), members);
  Note(base::Format(L"CreateVolume size=%I64u", size) + setup);
  Changed(in);
}

void LogicalDiskManager::GrowVolume(Args& in) {
  DynamicVolume& volume = VolumeOf(in.Read<uint64_t>());
  const auto [type, layout] = in.Read<std::array<uint32_t, 2>>();
  const auto [zero, size] = in.Read<std::array<uint64_t, 2>>();
  Require(type == kDynamicVolume && LayoutOf(layout) == volume.layout && zero == 0,
          L"the volume's description");
  ReadState(in, Id(volume));
  disks_.Grow(volume, ReadMembers(in));
  // The client names the size of the whole grown volume, which can be compared only after Grow:
  // one that goes from 8 to 12 MiB must come with 12 MiB.
  Require(size == volume.size(), L"the size that the members make");
  Note(L"GrowVolume" + Force(in));
  Changed(in);
}

std::vector<LogicalDiskManager::Row> LogicalDiskManager::VolumeRows() {
  return {
      {32, 31, "CreateVolume", 144, [this](Args& in) { CreateVolume(in); }},
      {34, 33, "GrowVolume", 56, [this](Args& in) { GrowVolume(in); }},
      {35, 34, "DeleteVolume", 24,
       [this](Args& in) {
         DynamicVolume& volume = VolumeOf(in.Read<uint64_t>());
         // The flag lies between identifier and state, so the note is written before the state is
         // checked.
         Note(L"DeleteVolume" + Force(in));
         ReadState(in, Id(volume));
         disks_.DeleteVolume(volume);
         Changed(in);
       }},
  };
}

std::vector<LogicalDiskManager::Row> LogicalDiskManager::MirrorRows() {
  return {
      {36, 38, "AddMirror", 60,
       [this](Args& in) {
         DynamicVolume& volume = VolumeOf(ReadPair(in));
         const Member member = ReadMember(in);
         // A new half must match what the volume offers, not the sum of its extents.
         Require(member.size == volume.size(), L"a member of the volume's size");
         in.Out<int32_t>() = 1;
         in.Out<int32_t>() = 2;
         disks_.AddMirror(volume, *member.disk);
         Note(L"AddMirror");
         Changed(in);
       }},
      {37, 39, "RemoveMirror", 36,
       [this](Args& in) {
         DynamicVolume& volume = VolumeOf(ReadPair(in));
         disks_.RemoveMirror(volume, DiskOf(ReadPair(in)));
         Note(L"RemoveMirror");
         Changed(in);
       }},
      {38, 40, "SplitMirror", 48,
       [this](Args& in) {
         DynamicVolume& volume = VolumeOf(ReadPair(in));
         const ManagedDisk& disk = DiskOf(ReadPair(in));
         // Read before the split, so a wrong letter state is refused while the mirror is still
         // whole. The letter goes to the split-off volume, and 0 leaves it without one.
         const wchar_t letter = ReadLetter(in);
         disks_.SplitMirror(volume, disk).SetLetter(letter);
         Note(L"SplitMirror");
         Changed(in);
       }},
  };
}

std::vector<LogicalDiskManager::Row> LogicalDiskManager::PathRows() {
  const auto change_letter = [this](bool assign) {
    return [=, this](Args& in) {
      const wchar_t letter = in.Read<uint32_t>();
      Require(in.Read<uint32_t>() == 0, L"a zero behind the letter");
      // A letter's own character code serves as its identifier. Its state is checked in addition
      // to the volume's, which follows.
      ReadState(in, letter);
      VolumeOf(ReadPair(in)).SetLetter(assign ? letter : 0);
      Note(base::Format(assign ? L"AssignDriveLetter %c" : L"FreeDriveLetter %c", letter));
      Changed(in);
    };
  };
  return {
      {22, 22, "AssignDriveLetter", 36, change_letter(true)},
      {23, 23, "FreeDriveLetter", 36, change_letter(false)},
      // A new path lives on the first file system.
      {80, -1, "AddAccessPath", 16,
       [this](Args& in) {
         const std::wstring text = ReadCountedText(in, false);
         // The client names the holder of the file system, and the path keeps the file system's
         // own identifier. DeleteAccessPath compares with that stored value, without converting
         // what it gets.
         const uint64_t target = FileSystemId(in.Read<uint64_t>());
         // With no file system at all, at() throws std::out_of_range.
         access_paths.push_back({FileSystems().at(0).id, target, text});
       }},
      {81, 78, "DeleteAccessPath", 16,
       [this](Args& in) {
         const auto second = in.Read<uint64_t>();
         const std::wstring text = ReadCountedText(in, true);
         const auto is_named = [&](const ldm::PathInfo& path) {
           return path.second == second && path.text == text;
         };
         Require(std::erase_if(access_paths, is_named) == 1, L"an existing access path");
       }},
  };
}

// For operations that alter disks, volumes or letters. Requests that are merely noted call
// FinishTask alone and outdate no states.
void LogicalDiskManager::Changed(Args& in) {
  OutdateStates();
  FinishTask(in);
}

}  // namespace machine
