/*
 * Keeps the images and mounted file systems that a client names by number, in two maps fed by one
 * counter, so that an image and a mount don't share a number.
 */
#pragma once

#include <map>

#include "tests/machine/backend/image.h"

namespace machine::backend {

class LinuxHost : public Host {
 public:
  // An unknown number throws std::out_of_range, which the server turns into a status.
  FileSystem& file_system(uint32_t number) const { return *file_systems_.at(number); }

  uint32_t CreateImage(uint64_t size) override;
  // A file system mounted from the image shares its ownership, so the file goes once that is
  // unmounted too.
  void DestroyImage(uint32_t image) override { images_.erase(image); }
  void AddBadSectors(Stretch stretch) override;
  Bytes Read(Stretch stretch, bool as_device) override;
  void Write(Stretch stretch, ByteSpan data, bool as_device) override;
  void Fill(Stretch stretch, ByteSpan pattern) override;
  std::vector<uint64_t> Find(Stretch stretch, ByteSpan bytes, uint32_t limit) override;
  bool IsFilledWith(Stretch stretch, uint8_t value) override;
  uint64_t Digest(Stretch stretch) override;
  Outcome Run(Command command) override;
  uint32_t Mount(Stretch stretch, uint32_t sector_size) override;
  void Unmount(uint32_t file_system) override { file_systems_.erase(file_system); }

 private:
  Image& ImageOf(const Stretch& stretch) const { return *images_.at(stretch.image); }

  uint32_t last_number_ = 0;
  std::map<uint64_t, std::shared_ptr<Image>> images_;
  std::map<uint32_t, std::unique_ptr<FileSystem>> file_systems_;
};

}  // namespace machine::backend
