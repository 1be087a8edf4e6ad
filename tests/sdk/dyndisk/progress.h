#pragma once

#include <utility>

#include "sdk/foundation/communication.h"

namespace test {

inline basement::CCommuncation& Channel() { return basement::CCommuncation::Instance(); }

// Receives the progress of a wait for a service.
class Progress : basement::CInform {
 public:
  Progress() {
    Channel().WaitForDelivery();
    Channel().AddReceiver(this);
  }
  ~Progress() override { Channel().RemoveReceiver(this); }

  // The last percentage that was posted since the previous call, or kNoValue.
  int32_t Take() {
    Channel().WaitForDelivery();
    return std::exchange(percent_, basement::kNoValue);
  }

 private:
  int32_t Status(int32_t code, int32_t value, int32_t, int32_t, int32_t, int32_t,
                 const wchar_t*) override {
    if (code == basement::MessageCode::kWaitProgress) percent_ = value;
    return 0;
  }

  int32_t percent_ = basement::kNoValue;
};

}  // namespace test
