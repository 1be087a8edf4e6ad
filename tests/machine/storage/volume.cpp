/*
 * Joins a stretch of a disk image with its Windows device, its names and the mount of the file
 * system on it. Open sends a request to the device, the raw volume or a stream; OtherControl picks
 * a registered handler, the disk or the open file. Formatting runs an outside tool on the image,
 * so the mount, which knows only the old content, has to be ended and made anew afterwards.
 */
#include "tests/machine/volume.h"

#include <stdexcept>

#include "base/text.h"
#include "tests/machine/storage/partition_table.h"
#include "tests/machine/storage/raw_files.h"
#include "tests/machine/storage/stream_file.h"

namespace machine {
namespace {

std::vector<std::string> FormatCommand(const Volume& volume, Format format, uint32_t cluster_size) {
  using std::to_string;
  const uint32_t sector = volume.disk().sector_size();
  // Both file systems record where the volume starts on its disk, in sectors: 1 MiB at 512 bytes
  // gives 2048.
  const std::string hidden = to_string(volume.offset() / sector);
  if (format == Format::kNtfs) {
    const std::string cluster = to_string(cluster_size != 0 ? cluster_size : 4096);
    // An image has no geometry to ask for, so start, heads and sectors per track are given.
    return {"mkntfs", "--force", "--quick", "--quiet", "-s", to_string(sector),
            "-c",     cluster,   "-p",      hidden,    "-H", "255",
            "-S",     "63",      "{}"};
  }
  const char* bits = format == Format::kFat12 ? "12" : format == Format::kFat16 ? "16" : "32";
  std::vector<std::string> command{"mkfs.fat",        "-a", "-F",  bits, "-S",
                                   to_string(sector), "-h", hidden};
  // The smallest clusters that this FAT can count.
  const uint64_t most_clusters = format == Format::kFat12   ? 4084
                                 : format == Format::kFat16 ? 65524
                                                            : 2'000'000;
  if (cluster_size == 0) {
    // 100 MiB as FAT16 with sectors of 512 bytes: 204800 clusters are too many, 102400 as well,
    // 51200 fit, so a cluster has 2048 bytes.
    for (cluster_size = sector; volume.size() / cluster_size > most_clusters;) cluster_size *= 2;
  }
  // mkfs.fat takes the cluster size in sectors, mkntfs in bytes.
  command.insert(command.end(), {"-s", to_string(cluster_size / sector), "{}"});
  return command;
}

}  // namespace

Volume::Volume(Disk& disk, std::wstring name, const PARTITION_INFORMATION_EX& partition)
    : Area(disk.image_, partition.StartingOffset.QuadPart, partition.PartitionLength.QuadPart),
      VolumeDevice(disk.pc().names(), std::move(name), NewGuid()),
      disk_(disk),
      partition_(partition),
      mount_(std::make_unique<Mount>(*this)) {
  device_type = disk.device_type;
  characteristics = disk.characteristics;
}

Volume::~Volume() = default;

void Volume::Arrive() { AddNames(); }

void Volume::Depart() {
  // The names go first, so that the volume can no longer be found by them while its mount ends.
  RemoveNames();
  mount_->Dismount();
  present_ = false;
}

void Volume::Repartition(const PARTITION_INFORMATION_EX& partition) {
  partition_ = partition;
  // Only the length is taken over; the area keeps the start it was made with.
  size_ = partition.PartitionLength.QuadPart;
}

std::wstring Volume::NtPath(const std::wstring& path) const {
  const wchar_t drive = letter();
  // The braces matter: they make a string of two characters, where parentheses would repeat the
  // colon as often as the letter's code says.
  return L"\\??\\" + (drive != 0 ? std::wstring{drive, L':'} : GuidName()) + L"\\" + path;
}

std::wstring Volume::Win32Path(const std::wstring& path) const {
  const wchar_t drive = letter();
  // The inner parentheses matter: a character plus a literal would be pointer arithmetic.
  return drive != 0 ? drive + (L":\\" + path) : GuidPath(path);
}

std::wstring Volume::GuidPath(const std::wstring& path) const {
  return L"\\\\?\\" + GuidName() + L"\\" + path;
}

Format Volume::format() const {
  const protocol::VolumeFacts* facts = mount_->Probe();
  if (facts == nullptr) return Format::kRaw;
  if (facts->fat_bits == 0) return Format::kNtfs;
  if (facts->fat_bits == 12) return Format::kFat12;
  return facts->fat_bits == 16 ? Format::kFat16 : Format::kFat32;
}

uint32_t Volume::cluster_size() const { return mount_->facts().cluster_size; }
uint64_t Volume::data_offset() const { return mount_->facts().data_offset; }
std::wstring Volume::Label() const { return mount_->Call<&FileSystem::Label>(); }
bool Volume::IsMounted() const { return mount_->mounted(); }
bool Volume::IsLocked() const { return mount_->lock_holder != nullptr; }

bool Volume::HoldsPagingFile() const {
  constexpr const wchar_t* kKey =
      L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
  const wchar_t own = letter();
  if (own == 0) return false;
  for (const wchar_t* name : {L"PagingFiles", L"ExistingPageFiles"}) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
      continue;
    }
    // One character more than reported, so that the walk below ends at an empty string even if the
    // value is empty.
    std::wstring files(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_REG_MULTI_SZ, nullptr, files.data(),
                     &size) != ERROR_SUCCESS) {
      continue;
    }
    for (const wchar_t* file = files.c_str(); *file != 0; file += wcslen(file) + 1) {
      std::wstring_view path{file};
      if (path.starts_with(L"\\??\\")) path.remove_prefix(4);
      if (path.size() >= 2 && path[1] == L':' && towupper(path[0]) == towupper(own)) return true;
    }
  }
  return false;
}

void Volume::Reformat(Format new_format, uint32_t new_cluster_size, const std::wstring& label) {
  const Exclusive exclusive;
  if (new_format == Format::kRaw) {
    // Without its first sector the volume has no boot sector by which a file system could be
    // known.
    FillImage(base::Bytes{0}, {0, disk_.sector_size()});
  } else if (const ToolResult result =
                 RunChangingTool(FormatCommand(*this, new_format, new_cluster_size));
             !result) {
    throw std::runtime_error{"cannot format: " + result.errors};
  }
  Remount();
  // The tool's success does not show which FAT the result is taken for, so the new mount is asked.
  // Run in the format library turns this error into a failed report.
  if (format() != new_format) throw std::runtime_error{"the size does not suit the format"};
  if (!label.empty()) mount_->Call<&FileSystem::SetLabel>(label);
}

void Volume::Remount() {
  // Reformat calls this under its own Exclusive, so the two have to nest.
  const Exclusive exclusive;
  mount_->Dismount();
  mount_->EnsureMounted();
}

std::shared_ptr<File> Volume::Open(OpenRequest& request) {
  // Direct opens go through before lock and mount are looked at, so they work on a locked volume
  // too.
  if (IsDirect(request)) return Device::Open(request);
  if (IsLocked()) throw Refusal{STATUS_ACCESS_DENIED};
  mount_->EnsureMounted();
  return request.path.empty() ? OpenRawVolume(*this, request) : OpenStream(*this, request);
}

NTSTATUS Volume::OtherControl(Control& control) {
  if (!present_) return STATUS_NO_SUCH_DEVICE;
  const bool for_file_system = DEVICE_TYPE_FROM_CTL_CODE(control.code) == FILE_DEVICE_FILE_SYSTEM;
  // A file system hands device controls down only from a handle to the volume.
  if (!for_file_system && !control.file.Path().empty()) return STATUS_INVALID_PARAMETER;

  const auto& handlers = disk_.pc().volume_controls_;
  // A registered handler comes before disk and file system, and so can replace their answer.
  if (const auto handler = handlers.find(control.code); handler != handlers.end()) {
    return handler->second(*this, control);
  }
  if (!for_file_system) return disk_.HandleControl(control);
  auto* file = dynamic_cast<MountedFile*>(&control.file);
  return file != nullptr ? file->FileSystemControl(control) : STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace machine
