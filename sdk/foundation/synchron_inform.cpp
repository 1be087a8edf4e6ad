#include "sdk/foundation/synchron_inform.h"

#include "sdk/foundation/communication.h"

namespace basement {

void CStatusMessage::Set(int32_t new_code, const Values& new_values, TextRef new_text) {
  code = new_code;
  values = new_values;
  text.SetText(new_text);
}

void CSynchronInform::AddReceiver(CInform& receiver) {
  const DeliveryLock::Scope locked{receiver_lock_};
  receivers_.Insert(receiver);
}

void CSynchronInform::RemoveReceiver(CInform& receiver) {
  const DeliveryLock::Scope locked{receiver_lock_};
  receivers_.Remove(receiver);
}

bool CSynchronInform::IsReceiver(const CInform& receiver) const {
  const DeliveryLock::Scope locked{receiver_lock_};
  return receivers_.Find(receivers_.KeyOf(receiver)) != nullptr;
}

void CSynchronInform::RemoveAll() {
  const DeliveryLock::Scope locked{receiver_lock_};
  while (receivers_.RemoveFirst(/*delete_it=*/false)) {
  }
}

int32_t CSynchronInform::Enqueue(int32_t code, const CStatusMessage::Values& values, TextRef text) {
  queue_.Post([&](auto& messages) {
    if (!messages.empty() && messages.back().code == code) {
      messages.back().Set(code, values, text);
    } else {
      messages.emplace(IsUrgent(code) ? messages.begin() : messages.end(), code, values, text);
    }
  });
  return 0;
}

void CSynchronInform::Deliver(const CStatusMessage& message) {
  const auto [value1, value2, value3, value4, value5] = message.values;
  const DeliveryLock::Scope locked{receiver_lock_};
  // Steps by key, since a receiver may remove itself or others while it is being called.
  for (CInform* receiver = receivers_.First(); receiver;) {
    const auto key = receivers_.KeyOf(*receiver);
    if (receiver->Status(message.code, value1, value2, value3, value4, value5,
                         message.text.c_str()) != 0) {
      CCommuncation::Instance().Cancel();
    }
    receiver = receivers_.After(key);
  }
}

}  // namespace basement
