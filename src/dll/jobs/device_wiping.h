// The jobs behind EraseDisk and EraseRegion: one call of the engine, on the one erase thread.
#pragma once

#include <optional>
#include <string>

#include "engine/io/disk.h"
#include "src/dll/jobs/multi_threading.h"

struct DeviceOrder {
  uint32_t method = 0;
  bool analyze_only = false;
  DiskEraseCallback callback = nullptr;
};

// What the two jobs share: the record, the engine's reports and the final report.
class CDeviceWiping : public CMultiThreading {
 protected:
  // The name is that of the job's class, for the log.
  CDeviceWiping(const std::wstring& name, const DeviceOrder& order);

  // Calls the engine, with `job` for its callback.
  virtual engine::Result Wipe(engine::CEraseContext& context, void* job) const = 0;
  // What Wipe is to write in each pass.
  virtual NTSTATUS Measure(engine::DiskSize* size) const = 0;
  virtual void LogFailure(Outcome outcome) const = 0;

  // There is nothing to measure: this only tries out the method.
  void OnStart() override;
  void Analyze() override;
  static bool QuorvidexNativeCallback(void* job, const engine::ProgressReport& report);
  // Reports to the host. False when it has answered 0, now or before.
  bool AskToBegin();

 private:
  void Erase() override;
  void Update(UpdateKind kind) override;
  void ShowProgress();

  Outcome WipeUnlessAborted();
  bool OnProgress(const engine::ProgressReport& report);
  void CountProgress(const engine::ProgressReport& report);

  const std::wstring erase_name_;
  const std::wstring update_name_;
  const uint32_t method_;
  HostLink<DISKEARSE_CALLBACK> host_;
  bool has_ended_ = false;  // under the progress lock: the final report is made
};

// A whole disk, or a range of it.
class CDiskWiping : public CDeviceWiping {
 public:
  CDiskWiping(std::wstring device_name, const DeviceOrder& order);

  // In bytes.
  void SetEraseRange(uint64_t start, uint64_t size);
  // If that drive is offline, the erase begins with bringing it online.
  void BringOnlineFirst(uint32_t drive_id) { drive_to_bring_online_ = drive_id; }

 private:
  struct Range {
    uint64_t start;
    uint64_t size;
  };

  void Analyze() override;
  void OnEraseDue() override;
  engine::Result Wipe(engine::CEraseContext& context, void* job) const override;
  NTSTATUS Measure(engine::DiskSize* size) const override;
  void LogFailure(Outcome outcome) const override;

  const std::wstring device_name_;
  std::optional<Range> range_;
  std::optional<uint32_t> drive_to_bring_online_;
};

class CVolumeWiping : public CDeviceWiping {
 public:
  CVolumeWiping(std::wstring_view volume_path, const DeviceOrder& order);

 private:
  engine::Result Wipe(engine::CEraseContext& context, void* job) const override;
  NTSTATUS Measure(engine::DiskSize* size) const override;
  void LogFailure(Outcome outcome) const override;

  // A failed write reaches the host as it does in the disk's job.
  static bool VolumeNativeCallback(void* job, const engine::ProgressReport& report);

  const std::wstring nt_path_;
};
