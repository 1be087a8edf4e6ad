#include "engine/free_space/cluster_writer.h"

#include <algorithm>
#include <new>

#include "base/arithmetic.h"
#include "engine/io/file_info.h"
#include "engine/io/fill_files.h"
#include "engine/io/open.h"
#include "engine/io/volume.h"
#include "engine/paths.h"
#include "engine/result.h"

namespace engine {
namespace {

// A new file is compressed if its folder is, and would then have few clusters to move, or none.
NTSTATUS TurnCompressionOff(HANDLE file) {
  FILE_BASIC_INFORMATION info{};
  RETURN_UNLESS_SUCCESS(GetBasicInformation(file, &info));
  if ((info.FileAttributes & FILE_ATTRIBUTE_COMPRESSED) == 0) return STATUS_SUCCESS;
  const USHORT format = COMPRESSION_FORMAT_NONE;
  return SyncFsControl(file, nullptr, FSCTL_SET_COMPRESSION, &format, sizeof format);
}

}  // namespace

NTSTATUS ClusterSpace::Open(std::wstring_view volume_path) {
  path = WithoutTrailingBackslash(volume_path);
  RETURN_UNLESS_SUCCESS(OpenVolume(&volume, path));
  RETURN_UNLESS_SUCCESS(GetFatDataOffset(volume.get(), &data_offset));
  uint64_t total_clusters = 0;
  RETURN_UNLESS_SUCCESS(GetClusterCounts(volume.get(), &total_clusters, &free_clusters));
  return GetClusterSize(volume.get(), &cluster_size);
}

ClusterWriter::ClusterWriter(const ClusterSpace& space)
    : space_(space),
      chunk_clusters_(std::max<uint32_t>(base::kMiB / space.cluster_size, 1)),
      buffer_(chunk_clusters_ * space.cluster_size) {
  if (!buffer_) throw std::bad_alloc();
}

NTSTATUS ClusterWriter::BeginPass(const CPass& pass) {
  filler_.reset();
  bytes_left_ = space_.free_clusters * space_.cluster_size;
  filler_.emplace(pass, buffer_.bytes(), std::max<uint64_t>(bytes_left_, buffer_.size()));
  return STATUS_SUCCESS;
}

NTSTATUS ClusterWriter::EndPass() {
  filler_.reset();
  return FlushIfSupported(space_.volume.get());
}

base::MutableByteSpan ClusterWriter::Pattern(uint64_t clusters) {
  const size_t size = Buffer(clusters).size();
  bytes_left_ -= std::min<uint64_t>(bytes_left_, size);
  return filler_->Next(size, bytes_left_);
}

base::MutableByteSpan ClusterWriter::Buffer(uint64_t clusters) const {
  return buffer_.bytes().first(static_cast<size_t>(clusters) * space_.cluster_size);
}

NTSTATUS DirectWriter::Write(const CPass& /*pass*/, FreeRun chunk) {
  const base::MutableByteSpan bytes = Pattern(chunk.length);
  return SyncWriteFile(space_.volume.get(), nullptr, bytes.data(), bytes.size(),
                       space_.data_offset + chunk.first_lcn * space_.cluster_size);
}

FillFileWriter::~FillFileWriter() {
  if (file_) SetDeleteDisposition(file_.get(), true);
}

NTSTATUS FillFileWriter::Prepare() {
  if (file_) return STATUS_SUCCESS;
  chunk_clusters_ = 0;
  FreeRun run;
  RETURN_UNLESS_SUCCESS(FindNextFreeRunAlloc(space_.volume.get(), 0, &run));
  if (!run) return STATUS_SUCCESS;
  RETURN_UNLESS_SUCCESS(CreateFillFile(&file_, space_.path, nullptr, 0));
  RETURN_UNLESS_SUCCESS(TurnCompressionOff(file_.get()));
  return Allocate(std::max(space_.free_clusters, run.length));
}

// A nearly full volume may grant less than it calls free.
NTSTATUS FillFileWriter::Allocate(uint64_t free_clusters) {
  chunk_clusters_ = std::min<uint64_t>(buffer_.size() / space_.cluster_size, free_clusters);
  for (;; chunk_clusters_ /= 2) {
    const NTSTATUS status = SetEndOfFile(file_.get(), Buffer(chunk_clusters_).size());
    if (status != STATUS_DISK_FULL || chunk_clusters_ == 1) return status;
  }
}

NTSTATUS FillFileWriter::BeginPass(const CPass& pass) {
  if (!file_) return STATUS_SUCCESS;
  ClusterWriter::BeginPass(pass);
  RETURN_UNLESS_SUCCESS(WriteFile(pass, chunk_clusters_));
  return FlushIfSupported(file_.get());
}

NTSTATUS FillFileWriter::Write(const CPass& pass, FreeRun chunk) {
  if (!pass.IsConstant()) RETURN_UNLESS_SUCCESS(WriteFile(pass, chunk.length));
  return MoveOnto(chunk);
}

// The pass ends here even when the file cannot be flushed: its filler goes, and the volume is
// flushed all the same.
NTSTATUS FillFileWriter::EndPass() {
  const NTSTATUS flushed = file_ ? FlushIfSupported(file_.get()) : STATUS_SUCCESS;
  const NTSTATUS ended = ClusterWriter::EndPass();
  return flushed != STATUS_SUCCESS ? flushed : ended;
}

NTSTATUS FillFileWriter::WriteFile(const CPass& /*pass*/, uint64_t clusters) {
  const base::MutableByteSpan bytes = Pattern(clusters);
  return SyncWriteFile(file_.get(), nullptr, bytes.data(), bytes.size(), 0);
}

NTSTATUS FillFileWriter::MoveOnto(FreeRun chunk) {
  MOVE_FILE_DATA move{};
  move.FileHandle = file_.get();
  move.StartingLcn.QuadPart = static_cast<int64_t>(chunk.first_lcn);
  move.ClusterCount = static_cast<DWORD>(chunk.length);
  return SyncFsControl(space_.volume.get(), nullptr, FSCTL_MOVE_FILE, &move, sizeof move);
}

}  // namespace engine
