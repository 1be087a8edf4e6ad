// The reports of a format or a check come through one function without a context. This hands them
// to objects.
#pragma once

#include <cstdint>

#include "sdk/storage/library/operations/fmifs_reports.h"

// Hands a report to the CIFSCallback objects that listen on this thread, until one says stop.
// FALSE when one has.
BOOL WINAPI IfsCallback(storage::FmifsCommand command, uint32_t action, void* data);

// Known to IfsCallback for as long as it lives. A copy does not listen.
class CCallbackDispatcher {
 public:
  CCallbackDispatcher();
  CCallbackDispatcher(const CCallbackDispatcher&) : CCallbackDispatcher() {}
  CCallbackDispatcher& operator=(const CCallbackDispatcher&) = delete;
  virtual ~CCallbackDispatcher();

 protected:
  // Whether it gets the reports of the calling thread. That thread must not get one while the
  // object is being destroyed.
  void Listen(bool active);

 private:
  friend BOOL WINAPI IfsCallback(storage::FmifsCommand command, uint32_t action, void* data);

  // Guarded by the lock of the table of dispatchers.
  DWORD thread_id_ = 0;
  bool active_ = false;
};

// Every answer is whether to go on.
class CIFSCallback : public CCallbackDispatcher {
 public:
  bool Dispatch(storage::FmifsCommand command, uint32_t action, void* data);

 protected:
  virtual bool OnProgress(uint32_t /*percent*/) { return true; }
  virtual bool OnDone() { return true; }
  virtual bool OnHiddenStatus() { return true; }
  virtual bool OnFormatReport() { return true; }
  virtual bool OnAccessDenied() { return true; }
  virtual bool OnWriteProtected() { return true; }
  virtual bool OnCannotLock() { return true; }
  virtual bool OnOutput(const storage::FmifsOutput* /*output*/) { return true; }
  virtual bool OnClusterSizeTooSmall() { return true; }
};
