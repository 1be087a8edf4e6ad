// The verdicts of tools that nobody here wrote.
#include <algorithm>
#include <sstream>

#include "tests/machine/machine.h"
#include "tests/support/test.h"

namespace machine {
namespace {

// A judge that could not do its work has no verdict.
std::string OutputOf(const ToolResult& result) {
  // Throwing keeps a tool that failed to run from passing as one that found nothing, which callers
  // such as ListsName would otherwise read as false.
  if (!result) throw std::runtime_error{"a judge failed: " + result.errors};
  return result.output;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != text.npos;
}

// These tools end with 0 whatever they find.
ToolResult Expecting(ToolResult result, std::string_view praise) {
  // A result that has already failed passes through unchanged, so its own exit code and errors
  // survive.
  if (result && !Contains(result.output, praise)) result.exit_code = 1;
  return result;
}

// Puts the file system type, the sector size and the image behind the command's own arguments.
// Every format other than NTFS is given as "fat".
std::vector<std::string> SleuthKit(const Volume& volume, std::vector<std::string> command) {
  const char* type = volume.format() == Format::kNtfs ? "ntfs" : "fat";
  command.insert(command.end(),
                 {"-f", type, "-b", std::to_string(volume.disk().sector_size()), "{}"});
  return command;
}

}  // namespace

// Only fdisk can be told the sector size of an image.
ToolResult Disk::IsConsistent() const {
  constexpr std::string_view kSound = "No errors detected";
  const bool is_plain = sector_size() == 512;
  ToolResult result =
      Expecting(is_plain ? RunTool({"sfdisk", "--verify", "{}"})
                         : RunTool({"fdisk", "-b", std::to_string(sector_size()), "{}"}, "v\nq\n"),
                kSound);
  // Complaints on the error stream count as a failure even when the praise was printed too.
  if (result && !result.errors.empty()) result.exit_code = 1;
  // sgdisk gives a second opinion on GPT disks, and just for 512-byte sectors, since it isn't told
  // the sector size here.
  if (!result || !is_plain || table().style != PARTITION_STYLE_GPT) return result;
  return Expecting(RunTool({"sgdisk", "--verify", "{}"}), "No problems found");
}

std::vector<Range> Disk::PartitionsSeenFromOutside() const {
  std::istringstream lines{OutputOf(
      RunTool({"fdisk", "-b", std::to_string(sector_size()), "-l", "-o", "Start,Sectors", "{}"}))};
  std::vector<Range> ranges;
  for (std::string line; std::getline(lines, line);) {
    Range range;
    // Headings and summary lines don't begin with two numbers, so extraction fails and they are
    // skipped. A line "2048 204800" with 512-byte sectors becomes offset 1048576 and length
    // 104857600.
    if (std::istringstream{line} >> range.offset >> range.length) {
      ranges.push_back({range.offset * sector_size(), range.length * sector_size()});
    }
  }
  return ranges;
}

ToolResult Volume::IsConsistent() const {
  if (format() != Format::kNtfs) return RunTool({"fsck.fat", "-n", "{}"});
  // Compares the bitmap with the clusters of every file, and only then objects to a full volume.
  const ToolResult accounting = RunTool({"ntfsresize", "--info", "--no-progress-bar", "{}"});
  // A failure is forgiven when the output says that the volume is full; ntfsfix then decides
  // alone.
  if (!accounting && !Contains(accounting.output, "Volume is full")) return accounting;
  return RunTool({"ntfsfix", "--no-action", "{}"});
}

base::Bytes Volume::ReadFromOutside(const std::wstring& path) const {
  // Turns a path into the tools' form: dir\a.txt:extra becomes "/dir/a.txt:extra", which is split
  // at the colon into the file "/dir/a.txt" and the stream "extra". For FAT the whole command is
  // replaced afterwards, and the name goes to mtype unsplit.
  std::string name = "/" + test::ToUtf8(path);
  std::ranges::replace(name, '\\', '/');
  const size_t colon = name.find(':');
  std::vector<std::string> command{"ntfscat", "{}", name.substr(0, colon)};
  if (colon != name.npos)
    command.insert(command.end(), {"-a", "0x80", "-n", name.substr(colon + 1)});
  if (format() != Format::kNtfs) command = {"mtype", "-i", "{}", "::" + name};
  const std::string content = OutputOf(RunTool(command));
  return {content.begin(), content.end()};
}

// Searches the recursive listing, deleted names included, for the marker's second to sixth
// characters: "ABCDEFGH" is sought as "BCDEF". That piece also survives in a short name such as
// "ABCDEF~1", which keeps six characters of the long one.
bool Volume::ListsName(const Secret& secret) const {
  // A deleted short name has lost its first character.
  return Contains(OutputOf(RunTool(SleuthKit(*this, {"fls", "-r"}))), secret.marker().substr(1, 5));
}

bool Volume::FreeSpaceHolds(const Secret& secret) const {
  // Bash takes the marker as $0 and the options that SleuthKit appends as "$@". Dropping the zero
  // bytes lets plain text match UTF-16 text as well. grep ends with 1 when it counts no lines,
  // hence "|| true"; pipefail still reports a failing blkls, which OutputOf turns into an
  // exception.
  const std::string script =
      "set -o pipefail; blkls \"$@\" | tr -d '\\0' | { grep -acF \"$0\" || true; }";
  return OutputOf(RunTool(SleuthKit(*this, {"bash", "-c", script, secret.marker()}))) != "0\n";
}

// True for a volume that has no free ranges at all.
bool Volume::FreeSpaceIsFilledWith(uint8_t value) const {
  return std::ranges::all_of(FreeRanges(), [&](Range range) { return IsFilledWith(value, range); });
}

}  // namespace machine
