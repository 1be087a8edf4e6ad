#pragma once

#include <cstdint>

#include "base/handle.h"
#include "sdk/foundation/error_information.h"

namespace windows_system {

// A thread, with an error record of its own for its routine to report into.
class CThreadObject {
 public:
  virtual ~CThreadObject() = default;

  // STATUS_PENDING while it runs; the query's own failure when there is no thread.
  virtual NTSTATUS GetExitStatus() const = 0;
  virtual bool IsRunning() const = 0;

  // Sizes of 0 are the program's defaults. The routine must end its thread and not return.
  virtual NTSTATUS Create(HANDLE process, PSECURITY_DESCRIPTOR security, bool suspended,
                          ULONG zero_bits, SIZE_T stack_reserve, SIZE_T stack_commit,
                          LPTHREAD_START_ROUTINE routine, void* argument) = 0;
  virtual NTSTATUS Resume(ULONG* previous_count = nullptr) = 0;
  virtual NTSTATUS Suspend(ULONG* previous_count = nullptr) = 0;
  // Waits as long as the native time-out says (0: not at all) and terminates a thread that still
  // runs.
  virtual NTSTATUS WaitAndClose(int64_t timeout) = 0;
  virtual NTSTATUS Terminate(NTSTATUS exit_status) = 0;

  // These trace the error too.
  void SetError(NTSTATUS status, uint16_t module, uint16_t file, int32_t line, int32_t code);
  void SetErrorUnsuccessful(uint16_t module, uint16_t file, int32_t line, int32_t code);
  bool HasError() const { return error_.HasError(); }
  const basement::ErrorInformation& error() const { return error_; }

  HANDLE handle() const { return handle_.get(); }
  const CLIENT_ID& client_id() const { return client_id_; }

 protected:
  base::UniqueHandle handle_;
  CLIENT_ID client_id_{};

 private:
  basement::ErrorInformation error_;
};

// Destroying the object terminates a thread that still runs.
class CNativeThread final : public CThreadObject {
 public:
  ~CNativeThread() override { WaitAndClose(0); }

  NTSTATUS GetExitStatus() const override;
  bool IsRunning() const override { return GetExitStatus() == STATUS_PENDING; }

  NTSTATUS Create(HANDLE process, PSECURITY_DESCRIPTOR security, bool suspended, ULONG zero_bits,
                  SIZE_T stack_reserve, SIZE_T stack_commit, LPTHREAD_START_ROUTINE routine,
                  void* argument) override;
  NTSTATUS Resume(ULONG* previous_count = nullptr) override;
  NTSTATUS Suspend(ULONG* previous_count = nullptr) override;
  NTSTATUS WaitAndClose(int64_t timeout) override;
  NTSTATUS Terminate(NTSTATUS exit_status) override;
};

}  // namespace windows_system
