#pragma once

#include "tests/machine/backend/cluster_file_system.h"
#include "tests/machine/backend/ntfs_library.h"

namespace machine::backend {

// The data of NTFS files. The library keeps the records; which clusters are taken and written is
// decided here, because its own ways (holes on growth, plain copies of compressed data, padding)
// are not those of Windows.
class NtfsStreams : public ClusterFileSystem {
 public:
  Bytes Bitmap(uint64_t first_byte, uint32_t size) override;
  uint64_t FreeClusters() override { return volume_->free_clusters; }
  Bytes Read(Stream stream, uint64_t offset, uint32_t length) override;
  void Write(Stream stream, uint64_t offset, ByteSpan data) override;
  void SetLength(Stream stream, uint64_t length) override;
  void SetAllocation(Stream stream, uint64_t allocation) override;
  void Settle(Stream) override {}
  void Zero(Stream stream, uint64_t offset, uint64_t end) override;
  void SetCompressed(FileId file, bool compressed) override;

 protected:
  explicit NtfsStreams(const Medium& medium);

  Layout Load(const Stream& stream) override;
  void Store(const Stream& stream, const Layout& layout) override;
  void Mark(Extent extent, bool used) override;

  NtfsVolume volume_;

 private:
  enum class Form { kResident, kPlain, kCompressed };

  Layout LoadTable() const;
  Form FormOf(const Stream& stream) const;
  // Moves a resident stream to clusters unless its record has room for `size` bytes.
  Form MakeRoom(const Stream& stream, uint64_t size);
  void WriteUnit(const Stream& stream, uint64_t offset, ByteSpan data);
};

}  // namespace machine::backend
