#include "sdk/storage/library/operations/operation.h"

#include "sdk/foundation/communication.h"
#include "sdk/storage/library/shared_state.h"

namespace storage {
namespace {

trace::Id Begin(trace::Id id) {
  basement::BeginOperation();
  return id;
}

}  // namespace

Operation::Operation(trace::Id id) : method_(Begin(id)) {}

Operation& Operation::On(const CDrive* drive) {
  if (drive != nullptr) drive->Publish(method_, false);
  return *this;
}

Operation& Operation::On(const CVolume* volume) {
  if (volume != nullptr) volume->Publish(method_, false);
  return *this;
}

Operation& Operation::On(const CRegion* region) {
  if (region != nullptr) region->Publish(method_);
  return *this;
}

Operation& Operation::On(const DriveSelection& drives) {
  for (const CDrive* drive : drives) On(drive);
  return *this;
}

Operation& Operation::On(const SpannedDiskList& disks) {
  for (const SpannedDiskEntry& disk : disks) On(disk.drive);
  return *this;
}

void RescanAndRefresh(CStorageLib& storage) {
  storage.ReenumerateDevices();
  RefreshStorageModel(storage);
}

CDynamicDiskHandler* DynamicDiskHandler() {
  return CStorageLib::CSMember::Instance().dynamic_disk_handler.get();
}

NTSTATUS AbsorbCancellation(NTSTATUS status) {
  if (status == STATUS_REQUEST_ABORTED) basement::CCommuncation::Instance().ResetCancel();
  return status;
}

}  // namespace storage
